// Devices attached to the robot, the gripper and the upload of trajectory files.

#include <chrono>
#include <cstdint>
#include <fstream>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <variant>

#include <spdlog/spdlog.h>

#include "client_tables.h"
#include "local_files.h"
#include "operation.h"
#include "qmo_client.h"

namespace norvax::qmo_client {

namespace {

using qmo::tcz::ExtCtrlMode;

// Gripper control modes on the wire.
constexpr std::int16_t kGripperIdle = 0;
constexpr std::int16_t kGripperInit = 1;
constexpr std::int16_t kGripperStop = 2;
constexpr std::int16_t kGripperMove = 3;
constexpr std::int16_t kGripperGrasp = 4;
constexpr std::chrono::milliseconds kGripperStopHold{5};

// Upload pieces fill the bounded string argument of one request.
constexpr std::size_t kUploadPieceSize = kMaxLongStringBytes;
constexpr std::int32_t kUploadCompletePiece = -1;

void RequireGripperMode(const QMOClient& client, const Operation& op) {
  if (client.StoredCtrlMode() == ExtCtrlMode::IDLE) {
    op.Fail<std::logic_error>("Gripper control is not supported in IDLE mode");
  }
}

// Reads the whole file; false when it cannot be opened or read, or when it changes size while
// it is read, so that a partial or mixed content is never uploaded as the file.
bool ReadWholeFile(const std::string& path, std::string& content, const Operation& op) {
  if (!IsRegularFile(path)) {
    return false;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open() || !file.seekg(0, std::ios::end)) {
    return false;
  }
  const std::streamoff size = file.tellg();
  if (size < 0 || !file.seekg(0, std::ios::beg)) {
    return false;
  }
  // The completion request carries the size as a signed 32-bit number.
  if (size > std::numeric_limits<std::int32_t>::max()) {
    op.Fail<std::length_error>("The specified file [" + path + "] is too large to transfer");
  }
  content.assign(static_cast<std::size_t>(size), '\0');
  file.read(content.data(), size);
  // Shorter than its size, or longer (a byte beyond it): the file changed underneath.
  return file.gcount() == size && file.peek() == std::ifstream::traits_type::eof() && !file.bad();
}

}  // namespace

void QMOClient::Device_list_impl(std::map<std::string, bool>& devices) {
  Operation("Device::list").Delivered(operations_rpc.RequestDeviceList(devices));
}

bool QMOClient::Device_exist_impl(const std::string& name) {
  std::map<std::string, bool> devices;
  Operation("Device::exist").Answered(operations_rpc.RequestDeviceList(devices));
  return devices.count(name) != 0;
}

void QMOClient::Device_Enable_impl(const std::string& name, bool enable) {
  const Operation op(enable ? "Device::Enable" : "Device::Disable");
  if (!Device_exist_impl(name)) {
    op.Fail<std::logic_error>("The specified device [" + name + "] does not exist");
  }
  op.Delivered(operations_rpc.GeneralCall(ProcedureId::kEnableDevice, name, {enable ? 1 : 0}));
}

void QMOClient::Device_Command_impl(const std::string& name, const qmo::DeviceParamMap& params) {
  const Operation op("Device::Command");
  std::vector<std::string> names;
  std::vector<float> values;
  for (const auto& [key, value] : params) {
    names.push_back(key);
    values.push_back(std::visit([](auto v) { return static_cast<float>(v); }, value));
  }
  std::map<std::string, bool> devices;
  op.Answered(operations_rpc.RequestDeviceList(devices));
  const auto device = devices.find(name);
  if (device == devices.end()) {
    op.Fail<std::logic_error>("The specified device [" + name + "] does not exist");
  }
  if (!device->second) {
    op.Fail<std::logic_error>("The specified device [" + name + "] is not enabled yet");
  }
  op.RequireFinite("params", values);
  op.Delivered(operations_rpc.GeneralCall(ProcedureId::kDeviceCommand, name, {}, values, names));
}

void QMOClient::Gripper_Init_impl() {
  RequireGripperMode(*this, Operation("Gripper::Init"));
  qmo_msgs::msg::GripperCommands command;
  command.control_mode(kGripperInit);
  rt_commands_pub.publishGripperCommands(command);  // a failed write is logged by the publisher
}

void QMOClient::Gripper_Grasp_impl(double force) {
  const Operation op("Gripper::Grasp");
  RequireGripperMode(*this, op);
  qmo_msgs::msg::GripperCommands command;
  command.force(static_cast<float>(force));
  op.RequireFinite("force", {command.force()});
  command.control_mode(kGripperGrasp);
  rt_commands_pub.publishGripperCommands(command);
}

void QMOClient::Gripper_Move_impl(double width, double velocity, double force_limit) {
  const Operation op("Gripper::Move");
  RequireGripperMode(*this, op);
  qmo_msgs::msg::GripperCommands command;
  command.width(static_cast<float>(width));
  command.velocity(static_cast<float>(velocity));
  command.force(static_cast<float>(force_limit));
  op.RequireFinite("width", {command.width()});
  op.RequireFinite("velocity", {command.velocity()});
  op.RequireFinite("force_limit", {command.force()});
  command.control_mode(kGripperMove);
  rt_commands_pub.publishGripperCommands(command);
}

void QMOClient::Gripper_Stop_impl() {
  // The stop command is held briefly, then released so that the gripper takes new commands.
  qmo_msgs::msg::GripperCommands command;
  command.control_mode(kGripperStop);
  rt_commands_pub.publishGripperCommands(command);
  std::this_thread::sleep_for(kGripperStopHold);
  command.control_mode(kGripperIdle);
  rt_commands_pub.publishGripperCommands(command);
}

qmo::GripperStates QMOClient::Gripper_states_impl() const {
  return rt_states_sub.gripperStates();
}

bool QMOClient::Gripper_moving_impl() const {
  return rt_states_sub.gripperMoving();
}

void QMOClient::FileIO_UploadTrajFile_impl(const std::string& file_dir,
                                           const std::string& file_name) {
  const Operation op("FileIO::UploadTrajFile");
  op.RequireIdle(*this);
  // The robot judges the names it accepts; only a zero byte, which would cut the name short on
  // its side, is refused here.
  if (file_name.find('\0') != std::string::npos) {
    // Shown escaped: the exception's text would end at the zero byte.
    std::string shown;
    for (char c : file_name) {
      shown += c == '\0' ? std::string("\\0") : std::string(1, c);
    }
    op.Fail<std::invalid_argument>("Invalid file name [" + shown + "]");
  }
  const std::string path = file_dir + "/" + file_name;
  std::string content;
  if (!ReadWholeFile(path, content, op)) {
    op.Fail<std::invalid_argument>("Failed to load the specified file [" + path + "]");
  }
  // Pieces travel as text; a zero byte would not survive every receiver's string handling.
  if (content.find('\0') != std::string::npos) {
    op.Fail<std::invalid_argument>("The specified file [" + path +
                                   "] contains zero bytes and cannot be transferred");
  }

  // Held for the whole transfer: pieces of two uploads must not interleave on the robot.
  const std::lock_guard<std::mutex> upload_lock(upload_mutex_);
  // The last piece is always sent, empty when the size is a multiple of the piece size.
  const std::size_t full_pieces = content.size() / kUploadPieceSize;
  for (std::size_t k = 0; k <= full_pieces; ++k) {
    const std::string piece = content.substr(k * kUploadPieceSize, kUploadPieceSize);
    op.Succeeded(
        operations_rpc.GeneralCall(ProcedureId::kUploadFile, piece, {static_cast<int>(k + 1)}),
        "Failed to transfer file");
  }
  const auto size = static_cast<int>(content.size());
  op.Succeeded(
      operations_rpc.GeneralCall(ProcedureId::kUploadFile, file_name, {kUploadCompletePiece, size}),
      "Failed to complete file transfer");
  spdlog::debug(op.Text("[" + path + "] uploaded to the robot"));
}

}  // namespace norvax::qmo_client
