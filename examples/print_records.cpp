// Prints a joint position, a Cartesian coordinate and a pose: the records' text forms.
#include <cmath>
#include <iostream>

#include <norvax/base/tcz_frame.h>
#include <norvax/qmo/data.h>

int main() {
  norvax::qmo::JPos home({0.0, -40.0, 0.0, 90.0, 0.0, 40.0, 0.0});
  std::cout << "JPos:  " << home.str() << "\n";

  norvax::qmo::Coord target({0.68, -0.11, 0.29}, {0.0, 180.0, 0.0}, {"WORLD", "WORLD_ORIGIN"});
  std::cout << "Coord: " << target.str() << "\n";

  norvax::base::TczFrame pose;
  pose.setEulerAngleZYX(M_PI / 2, 0.0, M_PI);
  pose.translation << 0.68, -0.11, 0.29;
  std::cout << "Pose [x y z qw qx qy qz]: " << pose.getPoseVec().transpose() << "\n";
  std::cout << pose.str() << "\n";
  return 0;
}
