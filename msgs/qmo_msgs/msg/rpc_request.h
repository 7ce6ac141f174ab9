/*
 * Declares the remote-procedure request message: a procedure id, open-length int, float and string
 * argument lists, one long string argument with a declared bound, and a ToolParams, plus its
 * kUnbounded publish-subscribe type.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/message.h"
#include "common/pub_sub_type_base.h"
#include "qmo_msgs/msg/tool_params.h"

namespace qmo_msgs::msg {

class RPCRequest : public norvax::msgs::Message<RPCRequest> {
 public:
  // Bound of long_string_arg; it only sizes the maximum encoding.
  static constexpr std::size_t kLongStringArgBound = 10240;

  NORVAX_MSGS_VALUE_FIELD(procedure_id, uint16_t)
  NORVAX_MSGS_OBJECT_FIELD(int_args, std::vector<int32_t>)
  NORVAX_MSGS_OBJECT_FIELD(float_args, std::vector<float>)
  NORVAX_MSGS_OBJECT_FIELD(string_args, std::vector<std::string>)
  NORVAX_MSGS_OBJECT_FIELD(long_string_arg, std::string)
  NORVAX_MSGS_OBJECT_FIELD(tool_params, ToolParams)

 private:
  friend class norvax::msgs::Message<RPCRequest>;
  template <class Self>
  static auto fields(Self& m) {
    // Only long_string_arg_ goes through bounded<>; the argument vectors and the strings inside
    // string_args_ are listed plain, with no bound of their own.
    return norvax::msgs::fields_of(m.procedure_id_, m.int_args_, m.float_args_, m.string_args_,
                                   norvax::msgs::bounded<kLongStringArgBound>(m.long_string_arg_),
                                   m.tool_params_);
  }

  // Zero by default, so an unset request names procedure 0.
  uint16_t procedure_id_{0};
  std::vector<int32_t> int_args_;
  std::vector<float> float_args_;
  std::vector<std::string> string_args_;
  std::string long_string_arg_;
  ToolParams tool_params_;
};

class RPCRequestPubSubType
    : public norvax::msgs::PubSubTypeBase<RPCRequest, norvax::msgs::SampleKind::kUnbounded> {
 public:
  RPCRequestPubSubType();
  ~RPCRequestPubSubType() override;
};

}  // namespace qmo_msgs::msg
