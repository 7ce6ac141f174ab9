// Conversion of a parsed URDF model into a KDL tree. Self-contained so that any
// component that holds a urdfdom model can reuse it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <urdf_model/model.h>
#include <kdl/tree.hpp>

namespace norvax::urdf_kdl {

// What a URDF text may hold: the URDF parser recurses per nesting level, keeps a node per
// element and compares each attribute with the ones before it in its element, so text from
// another machine is read within these first. Generous for any real arm.
struct UrdfBounds {
  std::size_t max_bytes = 4 * 1024 * 1024;
  std::size_t max_depth = 64;         // nesting of elements, the document's root element is 1
  std::size_t max_elements = 200000;  // elements of any kind
  std::size_t max_links = 4096;       // "link" elements of the robot
  std::size_t max_attributes = 64;    // attributes of one element
};

// Reads `text` once as XML (UTF-8) with a parser that keeps no stack per level and stops at the
// first bound exceeded, and puts into `printed` the elements as it read them: an XML
// declaration, then each start tag as the text wrote it and each end tag (character data,
// comments, processing instructions and the document type are left out). Every '<' of
// `printed` opens or closes an element that was counted, and each tag holds the attributes
// counted, so a parser of `printed` sees no more, and no deeper, than the bounds allow, with the
// values the text wrote. Control characters are taken in values, as the URDF parser takes them.
// Otherwise `printed` is empty and `error` (when given) says why.
enum class UrdfReading {
  kWithinBounds,
  kBeyondBounds,   // including a text that declares entities
  kNotWellFormed,  // no XML, or no UTF-8
};
UrdfReading ReadUrdfWithinBounds(const std::string& text, std::string& printed,
                                 const UrdfBounds& bounds = {}, std::string* error = nullptr);

// A message of the URDF parser, which would otherwise go straight to standard error.
struct ParserMessage {
  enum class Level { kDebug, kInfo, kWarning, kError };
  Level level;
  std::string text;  // as the parser wrote it, cut to a few hundred bytes
};

// Joints of several degrees of freedom, which KDL cannot move: counted for a caller that asks,
// each carried in the tree as a fixed joint.
struct MultiDofJoints {
  std::size_t floating = 0;   // six degrees of freedom, seven position coordinates each
  std::size_t spherical = 0;  // three degrees of freedom, four position coordinates each
};

// Builds `tree` from `model`: one segment per child link, named after the link,
// with the link's inertia expressed in its own frame. A joint whose axis is zero moves nothing
// but still counts as a joint of the tree. A floating joint whose name ends in "_spherical" is
// spherical. Returns false and fills `error` (when given) on a model without a root link or
// with a joint type KDL cannot represent (planar; floating or spherical unless
// `multi_dof_joints` is given, which then counts them). Walks the tree without recursion.
bool UrdfModelToKdlTree(const urdf::ModelInterface& model, KDL::Tree& tree,
                        std::string* error = nullptr, MultiDofJoints* multi_dof_joints = nullptr);

// Reads the text within `bounds`, parses what ReadUrdfWithinBounds printed and converts it;
// false on text beyond the bounds, a parse or conversion failure, and on any error the parser
// reports even when it still returns a model (it drops what it cannot read, an inertial for one).
// The text is read as the model's reference reads it: a moving joint without an axis turns
// about z, a planar joint or one of an unknown type is fixed, a ball joint is spherical; joint
// limits may be left out, and so may effort and velocity of a limit and the products of an
// inertia (0). The parser's messages on this thread go to `messages` (when given) instead of
// standard error. Texts in `error` and `messages` may hold names from the URDF as they are:
// escape them before printing. `multi_dof_joints` as for UrdfModelToKdlTree.
bool UrdfTextToKdlTree(const std::string& urdf_text, KDL::Tree& tree, std::string* error = nullptr,
                       std::vector<ParserMessage>* messages = nullptr,
                       const UrdfBounds& bounds = {}, MultiDofJoints* multi_dof_joints = nullptr);

}  // namespace norvax::urdf_kdl
