#pragma once

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>

#include "norvax/middleware2/fastdds_publisher.h"
#include "norvax/middleware2/fastdds_subscriber.h"
#include "norvax/middleware2/matched_endpoints.h"

namespace norvax::middleware2 {

// Request-reply over "rt/<name>_request" and "rt/<name>_reply". Replies are not matched to
// requests: the first reply arriving while a call waits answers it; the owner checks what it
// got. Every other reply is dropped as it is taken, so that no reply outlives its call (a
// peer sending large replies nobody asked for leaves nothing behind).
//
// A request is written only once the request writer and the reply reader are both matched
// with the server's endpoints: both topics are volatile, so a sample written before the
// other side's endpoint is matched is lost to it, and discovery matches the two topics, and
// the two ends of each, at different moments.
//
// Owners normally use Call(), which runs a whole call and serialises concurrent callers.
// The steps are public as well (WaitForServer, BeginCall, WriteRequest, WaitForReply,
// CopyReply, EndCall); a caller composing them holds call_mutex() for the whole call.
template <typename ReqPubSubT, typename RepPubSubT>
class FastDDSRpcClient {
 public:
  using RequestType = typename ReqPubSubT::type;
  using ReplyType = typename RepPubSubT::type;
  using Clock = std::chrono::steady_clock;
  using Guid = eprosima::fastrtps::rtps::GUID_t;
  // Names the server: the GUID of any entity of the process that serves (on any of its
  // participants); empty while none is known. Called on the caller's thread; must not throw.
  using ServerLocator = std::function<std::optional<Guid>()>;

  // Creates and initialises both endpoints (reliable profile, depth 10); throws what the
  // endpoints throw. Without a locator, calls wait for endpoints of any peer.
  FastDDSRpcClient(eprosima::fastdds::dds::DomainParticipant* participant, const std::string& name,
                   ServerLocator server = {})
      : server_(std::move(server)) {
    request_publisher_ =
        std::make_shared<FastDDSPublisher<ReqPubSubT>>(participant, name + "_request");
    request_publisher_->listener.on_matched =
        [this](const eprosima::fastdds::dds::PublicationMatchedStatus& status) {
          matched_.Update(kRequestWriter, status.last_subscription_handle,
                          status.current_count_change);
        };
    request_publisher_->Init(10);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    reply_subscriber_ = std::make_shared<FastDDSSubscriber<RepPubSubT>>(
        participant, name + "_reply",
        [this](eprosima::fastdds::dds::DataReader* reader) { TakeReplies(reader); });
    reply_subscriber_->listener.on_matched =
        [this](const eprosima::fastdds::dds::SubscriptionMatchedStatus& status) {
          matched_.Update(kReplyReader, status.last_publication_handle,
                          status.current_count_change);
        };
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

  // Runs one whole call: the wait for the server's endpoints, fresh promise, waiting flag,
  // write, the wait for the reply, the reply moved out; both waits share the timeout.
  // Returns false when the server's endpoints were not matched in time, the request could
  // not be written or no reply came in time; `reply` is then left untouched. Concurrent
  // calls are served one after the other.
  bool Call(const RequestType& request, ReplyType& reply, double timeout_seconds) {
    std::lock_guard<std::mutex> call_lock(call_mutex_);
    const std::optional<Clock::time_point> deadline = DeadlineAfter(timeout_seconds);
    if (!WaitForServer(deadline)) {
      return false;
    }
    BeginCall();
    if (!WriteRequest(request) || !WaitForReplyUntil(deadline)) {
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

  // The deadline of a wait of `seconds` from now (truncated to whole milliseconds); none for
  // an infinite or absurdly long one. NaN and negative durations end now.
  static std::optional<Clock::time_point> DeadlineAfter(double seconds) {
    constexpr double kMaxWaitMs = 1e12;
    const double ms = std::isnan(seconds) || seconds < 0 ? 0.0 : seconds * 1000.0;
    if (ms >= kMaxWaitMs) {
      return std::nullopt;
    }
    return Clock::now() + std::chrono::milliseconds(static_cast<int64_t>(ms));
  }

  // Waits until the request writer and the reply reader are both matched with endpoints of
  // the server (of its process, when a locator names it; else of any peer); no deadline
  // waits without limit. True when they are.
  bool WaitForServer(std::optional<Clock::time_point> deadline) {
    // The locator may name another server at any moment (a controller restarted): look at
    // it again at least this often, not only when endpoints are matched or lost.
    constexpr auto kRecheck = std::chrono::milliseconds(10);
    constexpr auto kNoDeadlineSlice = std::chrono::hours(1);
    while (true) {
      const auto now = Clock::now();
      auto until = now + (server_ ? Clock::duration(kRecheck) : Clock::duration(kNoDeadlineSlice));
      if (deadline && *deadline < until) {
        until = *deadline;
      }
      const std::optional<Guid> server = server_ ? server_() : std::nullopt;
      const bool accepted = matched_.WaitUntil(
          [&](const Guid& remote) { return !server_ || (server && SameServer(*server, remote)); },
          until);
      if (accepted) {
        return true;
      }
      if (deadline && Clock::now() >= *deadline) {
        return false;
      }
    }
  }

  // Waits for the current call's promise for at most `seconds` (truncated to whole
  // milliseconds); an infinite duration waits without limit. True when it was fulfilled.
  bool WaitForReply(double seconds) { return WaitForReplyUntil(DeadlineAfter(seconds)); }

  // The same until a deadline; none waits without limit.
  bool WaitForReplyUntil(std::optional<Clock::time_point> deadline) {
    std::shared_future<bool> future;
    {
      std::lock_guard<std::mutex> lock(reply_mutex_);
      future = future_;
    }
    if (!future.valid()) {
      return false;  // no call was begun
    }
    if (!deadline) {
      return future.get();
    }
    if (future.wait_until(*deadline) != std::future_status::ready) {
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

  // The readers the request writer is matched with now, for inspection.
  std::vector<Guid> request_readers() const { return matched_.Remotes(kRequestWriter); }

  // The reply reader, for inspection (matching, QoS); the client keeps ownership.
  eprosima::fastdds::dds::DataReader* reply_reader() const { return reply_subscriber_->reader; }

 private:
  static constexpr std::size_t kRequestWriter = 0;
  static constexpr std::size_t kReplyReader = 1;

  // Whether `remote` belongs to the process of `server`. Fast DDS gives every participant of
  // one process the same first eight bytes of its GUID prefix (vendor, host, process);
  // another vendor lays its GUIDs out otherwise, and then any endpoint of that vendor counts.
  static bool SameServer(const Guid& server, const Guid& remote) {
    const auto& vendor = eprosima::fastrtps::rtps::c_VendorId_eProsima;
    const auto* prefix = server.guidPrefix.value;
    if (prefix[0] != vendor[0] || prefix[1] != vendor[1]) {
      return remote.guidPrefix.value[0] == prefix[0] && remote.guidPrefix.value[1] == prefix[1];
    }
    return remote.is_on_same_process_as(server);
  }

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
  const ServerLocator server_;
  MatchedEndpoints matched_{2};  // by kRequestWriter, kReplyReader

  std::shared_ptr<FastDDSPublisher<ReqPubSubT>> request_publisher_;
  std::shared_ptr<FastDDSSubscriber<RepPubSubT>> reply_subscriber_;
};

}  // namespace norvax::middleware2
