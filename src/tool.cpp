/*
 * Forwards each Tool call to the client held by Tool::Impl, which is built once from a Robot and
 * the name "Tool". Each method makes exactly one call on that client; queries that return a value
 * read it from a local object the client fills in.
 */
#include "norvax/qmo/tool.h"

#include "client_holder.h"

namespace norvax::qmo {

class Tool::Impl : public detail::ClientHolder {
 public:
  explicit Impl(const Robot& robot) : ClientHolder(robot, "Tool") {}
};

Tool::Tool(const Robot& robot) : impl_(std::make_unique<Impl>(robot)) {}

Tool::~Tool() = default;

std::vector<std::string> Tool::list() const {
  std::vector<std::string> names;
  impl_->client->Tool_list_impl(names);
  return names;
}

std::string Tool::name() const {
  return impl_->client->Tool_name_impl();
}

bool Tool::exist(const std::string& name) const {
  return impl_->client->Tool_exist_impl(name);
}

ToolParams Tool::params() const {
  // Value-initialized, so any field the client does not write reads as zero.
  ToolParams params{};
  impl_->client->Tool_params_impl(params);
  return params;
}

ToolParams Tool::params(const std::string& name) const {
  ToolParams params{};
  impl_->client->Tool_params_impl(name, params);
  return params;
}

void Tool::Add(const std::string& name, const ToolParams& params) {
  impl_->client->Tool_Add_impl(name, params);
}

void Tool::Switch(const std::string& name) {
  impl_->client->Tool_Switch_impl(name);
}

void Tool::Update(const std::string& name, const ToolParams& params) {
  impl_->client->Tool_Update_impl(name, params);
}

void Tool::Remove(const std::string& name) {
  impl_->client->Tool_Remove_impl(name);
}

}  // namespace norvax::qmo
