#include "norvax/base/state.h"

namespace {

class TczGeneralStateCategoryImpl final : public TczStateCategory {
 public:
  constexpr TczGeneralStateCategoryImpl() = default;

  const char* name() const override { return "General"; }

  const char* message(int code) const override {
    switch (code) {
      case OK:
        return "OK";
      case WARNING:
        return "Warning";
      case FAULT:
        return "Fault";
      case CRITICAL_FAULT:
        return "Critical fault";
      default:
        return "(unrecognized)";
    }
  }
};

// Never destroyed, so state values stay printable from other static destructors and threads
// still running at exit; the constexpr constructor makes it constant-initialised, so no
// constructor runs on the first call (the guard only registers the empty destructor).
union CategoryHolder {
  constexpr CategoryHolder() : impl() {}
  ~CategoryHolder() {}
  TczGeneralStateCategoryImpl impl;
};

}  // namespace

const TczStateCategory& TczGeneralStateCategory() {
  static const CategoryHolder holder;
  return holder.impl;
}

TczState _MakeTczState(TczGeneralState code) {
  return TczState{code, &TczGeneralStateCategory()};
}
