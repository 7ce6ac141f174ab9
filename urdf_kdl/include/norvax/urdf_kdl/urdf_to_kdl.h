// Conversion of a parsed URDF model into a KDL tree. Self-contained so that any
// component that holds a urdfdom model can reuse it.
#pragma once

#include <string>

#include <urdf_model/model.h>
#include <kdl/tree.hpp>

namespace norvax::urdf_kdl {

// Builds `tree` from `model`: one segment per child link, named after the link,
// with the link's inertia expressed in its own frame. Returns false and fills
// `error` (when given) on a model without a root link or with a joint type KDL
// cannot represent (floating, planar).
bool UrdfModelToKdlTree(const urdf::ModelInterface& model, KDL::Tree& tree,
                        std::string* error = nullptr);

// Parses URDF text and converts it; false on a parse or conversion failure.
bool UrdfTextToKdlTree(const std::string& urdf_text, KDL::Tree& tree, std::string* error = nullptr);

}  // namespace norvax::urdf_kdl
