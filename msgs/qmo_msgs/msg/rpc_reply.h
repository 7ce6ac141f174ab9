/*
 * Declares the remote-procedure reply message, a procedure id and result flag plus growable int,
 * float and string lists and a ToolParams, with its publish-subscribe type.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/message.h"
#include "common/pub_sub_type_base.h"
#include "qmo_msgs/msg/tool_params.h"

namespace qmo_msgs::msg {

class RPCReply : public norvax::msgs::Message<RPCReply> {
 public:
  // 32 bits wide, unlike the request's identifier.
  NORVAX_MSGS_VALUE_FIELD(procedure_id, uint32_t)
  NORVAX_MSGS_VALUE_FIELD(success, bool)
  NORVAX_MSGS_OBJECT_FIELD(int_container, std::vector<int32_t>)
  NORVAX_MSGS_OBJECT_FIELD(float_container, std::vector<float>)
  NORVAX_MSGS_OBJECT_FIELD(string_container, std::vector<std::string>)
  NORVAX_MSGS_OBJECT_FIELD(tool_params, ToolParams)

 private:
  friend class norvax::msgs::Message<RPCReply>;
  template <class Self>
  static auto fields(Self& m) {
    return norvax::msgs::fields_of(m.procedure_id_, m.success_, m.int_container_,
                                   m.float_container_, m.string_container_, m.tool_params_);
  }

  uint32_t procedure_id_{0};
  // Defaults to false, so a reply nobody filled in reads as a failure.
  bool success_{false};
  // The three containers start empty and carry no bound in this type.
  std::vector<int32_t> int_container_;
  std::vector<float> float_container_;
  std::vector<std::string> string_container_;
  ToolParams tool_params_;
};

// kUnbounded, unlike the fixed-size messages that all use kPlain; this one holds vectors and the
// tool's name string.
class RPCReplyPubSubType
    : public norvax::msgs::PubSubTypeBase<RPCReply, norvax::msgs::SampleKind::kUnbounded> {
 public:
  RPCReplyPubSubType();
  ~RPCReplyPubSubType() override;
};

}  // namespace qmo_msgs::msg
