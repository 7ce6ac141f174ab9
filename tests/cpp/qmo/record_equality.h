// Field-wise equality of the records a VariableValue can hold, so that tests can compare
// whole values; the library itself has no use for it.
#pragma once

#include <norvax/qmo/data.h>

namespace norvax::qmo {

inline bool operator==(const JPos& a, const JPos& b) {
  return a.q == b.q && a.q_e == b.q_e;
}

inline bool operator==(const Coord& a, const Coord& b) {
  return a.position == b.position && a.orientation == b.orientation && a.ref_frame == b.ref_frame &&
         a.ref_q == b.ref_q && a.ref_q_e == b.ref_q_e;
}

}  // namespace norvax::qmo
