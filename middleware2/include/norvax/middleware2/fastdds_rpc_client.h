#pragma once

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>

#include "norvax/middleware2/fastdds_publisher.h"
#include "norvax/middleware2/fastdds_subscriber.h"

namespace norvax::middleware2 {

// Request-reply over "rt/<name>_request" and "rt/<name>_reply". Replies are not matched to
// requests: the first reply arriving while a call waits answers it; the owner checks what it
// got. Every other reply is dropped as it is taken, so that no reply outlives its call (a
// peer sending large replies nobody asked for leaves nothing behind).
//
// Owners normally use Call(), which runs a whole call and serialises concurrent callers.
// The steps are public as well (BeginCall, WriteRequest, WaitForReply, CopyReply, EndCall);
// a caller composing them holds call_mutex() for the whole call.
template <typename ReqPubSubT, typename RepPubSubT>
class FastDDSRpcClient {
 public:
  using RequestType = typename ReqPubSubT::type;
  using ReplyType = typename RepPubSubT::type;

  // Creates and initialises both endpoints (reliable profile, depth 10); throws what the
  // endpoints throw.
  FastDDSRpcClient(eprosima::fastdds::dds::DomainParticipant* participant,
                   const std::string& name) {
    request_publisher_ =
        std::make_shared<FastDDSPublisher<ReqPubSubT>>(participant, name + "_request");
    request_publisher_->Init(10);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    reply_subscriber_ = std::make_shared<FastDDSSubscriber<RepPubSubT>>(
        participant, name + "_reply",
        [this](eprosima::fastdds::dds::DataReader* reader) { TakeReplies(reader); });
    reply_subscriber_->Init(10);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  FastDDSRpcClient(const FastDDSRpcClient&) = delete;
  FastDDSRpcClient& operator=(const FastDDSRpcClient&) = delete;

  virtual ~FastDDSRpcClient() {
    // The reader goes first so that no reply can land in members already destroyed.
    reply_subscriber_.reset();
    request_publisher_.reset();
  }

  // Runs one whole call: fresh promise, waiting flag, write, bounded wait, the reply moved out.
  // Returns false when the request could not be written or no reply came in time; `reply`
  // is then left untouched. Concurrent calls are served one after the other.
  bool Call(const RequestType& request, ReplyType& reply, double timeout_seconds) {
    std::lock_guard<std::mutex> call_lock(call_mutex_);
    BeginCall();
    if (!WriteRequest(request) || !WaitForReply(timeout_seconds)) {
      EndCall();
      return false;
    }
    {
      std::lock_guard<std::mutex> lock(reply_mutex_);
      reply = std::move(reply_buffer_);
    }
    EndCall();
    return true;
  }

  // Held by Call() for a whole call; callers composing the steps themselves take it too.
  std::mutex& call_mutex() { return call_mutex_; }

  // Starts a call: drops the previous promise and reply, makes a new promise and sets the
  // waiting flag.
  void BeginCall() {
    std::lock_guard<std::mutex> lock(reply_mutex_);
    reply_buffer_ = ReplyType();
    promise_ = std::promise<bool>();
    promise_fulfilled_ = false;
    future_ = promise_.get_future().share();
    waiting_.store(true, std::memory_order_release);
  }

  // Writes a request; true when the writer accepted it.
  bool WriteRequest(const RequestType& request) {
    // DataWriter::write takes a non-const pointer but only reads the sample.
    return request_publisher_->writer->write(const_cast<RequestType*>(&request));
  }

  // Waits for the current call's promise for at most `seconds` (truncated to whole
  // milliseconds); an infinite duration waits without limit. True when it was fulfilled.
  bool WaitForReply(double seconds) {
    std::shared_future<bool> future;
    {
      std::lock_guard<std::mutex> lock(reply_mutex_);
      future = future_;
    }
    if (!future.valid()) {
      return false;  // no call was begun
    }
    if (std::isinf(seconds) && seconds > 0) {
      return future.get();
    }
    // NaN and negative durations only look at the promise; absurdly long ones wait forever.
    constexpr double kMaxWaitMs = 1e12;
    const double ms = std::isnan(seconds) || seconds < 0 ? 0.0 : seconds * 1000.0;
    if (ms >= kMaxWaitMs) {
      return future.get();
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int64_t>(ms));
    if (future.wait_until(deadline) != std::future_status::ready) {
      return false;
    }
    return future.get();
  }

  // Copies the reply that answered the current call (an empty reply before one came);
  // never torn by a reply arriving meanwhile.
  void CopyReply(ReplyType& reply) const {
    std::lock_guard<std::mutex> lock(reply_mutex_);
    reply = reply_buffer_;
  }

  // Ends a call and releases its reply: replies arriving from now on are dropped.
  void EndCall() {
    std::lock_guard<std::mutex> lock(reply_mutex_);
    waiting_.store(false, std::memory_order_release);
    reply_buffer_ = ReplyType();
  }

  bool waiting() const { return waiting_.load(std::memory_order_acquire); }

  // Keeps a reply that answers the waiting call and fulfils its promise; drops any other
  // without copying it. True when the reply was kept. Never throws.
  bool OnServerReply(ReplyType&& reply) noexcept {
    try {
      std::lock_guard<std::mutex> lock(reply_mutex_);
      if (!waiting_.load(std::memory_order_acquire) || promise_fulfilled_) {
        dropped_replies_.fetch_add(1, std::memory_order_relaxed);
        return false;
      }
      reply_buffer_ = std::move(reply);
      promise_.set_value(true);
      promise_fulfilled_ = true;
      return true;
    } catch (...) {
      return false;
    }
  }

  // Replies taken that answered no call.
  std::uint64_t dropped_replies() const { return dropped_replies_.load(std::memory_order_relaxed); }

  // The request writer's endpoint, for owners that need its entities.
  const std::shared_ptr<FastDDSPublisher<ReqPubSubT>>& request_publisher() const {
    return request_publisher_;
  }

  // The reply reader, for inspection (matching, QoS); the client keeps ownership.
  eprosima::fastdds::dds::DataReader* reply_reader() const { return reply_subscriber_->reader; }

 private:
  // On a Fast DDS thread: takes every reply there is, each into a sample of its own, so that
  // the storage of a reply that is dropped goes with it.
  void TakeReplies(eprosima::fastdds::dds::DataReader* reader) noexcept {
    try {
      eprosima::fastdds::dds::SampleInfo info;
      while (true) {
        ReplyType sample;
        if (reader->take_next_sample(&sample, &info) !=
            eprosima::fastrtps::types::ReturnCode_t::RETCODE_OK) {
          return;
        }
        if (info.valid_data) {
          OnServerReply(std::move(sample));
        }
      }
    } catch (...) {
    }
  }

  // Declared before the endpoints so that they outlive the reader even when construction
  // fails half-way.
  ReplyType reply_buffer_;
  std::promise<bool> promise_;
  bool promise_fulfilled_ = false;
  std::shared_future<bool> future_;
  std::atomic<bool> waiting_{false};
  std::atomic<std::uint64_t> dropped_replies_{0};
  mutable std::mutex reply_mutex_;  // reply_buffer_, promise_, promise_fulfilled_, future_
  std::mutex call_mutex_;

  std::shared_ptr<FastDDSPublisher<ReqPubSubT>> request_publisher_;
  std::shared_ptr<FastDDSSubscriber<RepPubSubT>> reply_subscriber_;
};

}  // namespace norvax::middleware2
