/*
 * Runs SCTP associations in user space through usrsctp, with packets handed in and out by the
 * owner instead of a network socket. input() feeds a received packet to usrsctp, and output()
 * passes each packet it produces to the association's handler. usrsctp signals new events through
 * upcall(), which posts handle_events() to the dc thread; that reads messages and notifications
 * and reports them to the handler. usrsctp knows an association only by an integer handle, which
 * Dispatch maps to the object. One shared timer drives the protocol clocks while associations
 * exist.
 */
#include "sctp.h"

#include <arpa/inet.h>
#include <glib.h>
#include <usrsctp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "log.h"
#include "loop.h"

namespace dc::sctp {

// The process-wide side of usrsctp: its one-time set-up, the timer tick and the handle table.
// All of it is used on the dc thread only.
struct Dispatch {
  // The pointers are not owned; ~Association removes its entry.
  std::unordered_map<uintptr_t, Association*> associations;
  // Handles count up and are not reused, so a late callback for a destroyed association finds
  // nothing instead of a newer object.
  uintptr_t next_handle = 1;
  GSource* timer = nullptr;
  gint64 last_tick_us = 0;

  static Dispatch& get() {
    static Dispatch* dispatch = [] {
      // Port 0 turns UDP encapsulation off. With no threads of its own, usrsctp moves its timers
      // only when the tick in add() calls usrsctp_handle_timers().
      usrsctp_init_nothreads(0, output, nullptr);
      usrsctp_sysctl_set_sctp_ecn_enable(0);
      usrsctp_sysctl_set_sctp_asconf_enable(0);
      usrsctp_sysctl_set_sctp_auto_asconf(0);
      usrsctp_sysctl_set_sctp_pr_enable(1);
      usrsctp_sysctl_set_sctp_reconfig_enable(1);
      usrsctp_sysctl_set_sctp_max_chunks_on_queue(10240);
      usrsctp_sysctl_set_sctp_rto_min_default(100);
      usrsctp_sysctl_set_sctp_rto_initial_default(1000);
      usrsctp_sysctl_set_sctp_init_rto_max_default(10000);
      usrsctp_sysctl_set_sctp_delayed_sack_time_default(20);
      usrsctp_sysctl_set_sctp_heartbeat_interval_default(10000);
      // No burst limit: the default (four packets, kept by cutting the congestion window down to
      // what is in flight plus four) sends a large message, such as a listing of 130 packets, a
      // few packets per SACK however wide the window has grown. The window alone bounds a burst.
      usrsctp_sysctl_set_sctp_max_burst_default(0);
      return new Dispatch();
    }();
    return *dispatch;
  }

  Association* find(uintptr_t handle) {
    auto it = associations.find(handle);
    return it == associations.end() ? nullptr : it->second;
  }

  uintptr_t add(Association* association) {
    uintptr_t handle = next_handle++;
    associations[handle] = association;
    if (timer == nullptr) {
      // Starting the clock here keeps an idle spell without associations out of the first tick.
      last_tick_us = g_get_monotonic_time();
      timer = detail::Loop::instance().every(10, [this] {
        gint64 now = g_get_monotonic_time();
        uint32_t elapsed_ms = static_cast<uint32_t>((now - last_tick_us) / 1000);
        // Advancing by whole milliseconds carries the remainder over: after 10,700 us the tick
        // reports 10 ms and leaves 700 us, so another 10,400 us gives 11 ms.
        last_tick_us += static_cast<gint64>(elapsed_ms) * 1000;
        usrsctp_handle_timers(elapsed_ms);
        return true;
      });
    }
    return handle;
  }

  void remove(uintptr_t handle) {
    associations.erase(handle);
    if (associations.empty() && timer != nullptr) {
      g_source_destroy(timer);
      g_source_unref(timer);
      timer = nullptr;
    }
  }

  static int output(void* address, void* buffer, size_t length, uint8_t, uint8_t) noexcept {
    Association* association = get().find(reinterpret_cast<uintptr_t>(address));
    if (association != nullptr) association->handler_->sctp_output(static_cast<const uint8_t*>(buffer), length);
    return 0;
  }

  // Runs inside usrsctp with its locks held: only schedule the work.
  static void upcall(struct socket*, void* arg, int) noexcept {
    auto handle = reinterpret_cast<uintptr_t>(arg);
    Association* association = get().find(handle);
    // One pending pass is enough however many upcalls arrive, since handle_events() reads until
    // nothing is left.
    if (association == nullptr || association->events_pending_) return;
    association->events_pending_ = true;
    detail::Loop::instance().post([handle] {
      if (Association* found = get().find(handle)) {
        // Cleared before the work, so an upcall during it schedules another pass.
        found->events_pending_ = false;
        found->handle_events();
      }
    });
  }
};

namespace {

template <class T>
bool set_option(struct socket* socket, int level, int name, const T& value) {
  return usrsctp_setsockopt(socket, level, name, &value, sizeof value) == 0;
}

sockaddr_conn address_of(uintptr_t handle, uint16_t port) {
  sockaddr_conn address{};
  address.sconn_family = AF_CONN;
  address.sconn_port = htons(port);
  address.sconn_addr = reinterpret_cast<void*>(handle);
  return address;
}

}  // namespace

util::Result<std::unique_ptr<Association>> Association::create(Handler* handler, size_t max_incoming) {
  Dispatch& dispatch = Dispatch::get();
  struct socket* socket = usrsctp_socket(AF_CONN, SOCK_STREAM, IPPROTO_SCTP, nullptr, nullptr, 0, nullptr);
  if (socket == nullptr) return util::Error{"cannot create sctp socket"};
  // The handle is 0 until add() has a pointer to register. Once self holds the socket, an early
  // return closes it.
  std::unique_ptr<Association> self(new Association(handler, 0, max_incoming));
  self->socket_ = socket;
  self->handle_ = dispatch.add(self.get());
  usrsctp_register_address(reinterpret_cast<void*>(self->handle_));
  usrsctp_set_non_blocking(socket, 1);
  usrsctp_set_upcall(socket, Dispatch::upcall, reinterpret_cast<void*>(self->handle_));

  // Zero linger makes usrsctp_close() abort the association at once instead of shutting it down
  // gracefully.
  linger abort_on_close{1, 0};
  set_option(socket, SOL_SOCKET, SO_LINGER, abort_on_close);
  int buffer_bytes = static_cast<int>(kSendBufferBytes);
  set_option(socket, SOL_SOCKET, SO_SNDBUF, buffer_bytes);
  set_option(socket, SOL_SOCKET, SO_RCVBUF, buffer_bytes);
  int on = 1;
  // read_all() relies on this to learn each message's stream and ppid.
  set_option(socket, IPPROTO_SCTP, SCTP_RECVRCVINFO, on);
  set_option(socket, IPPROTO_SCTP, SCTP_NODELAY, on);
  sctp_assoc_value reset{};
  reset.assoc_id = SCTP_ALL_ASSOC;
  reset.assoc_value = SCTP_ENABLE_RESET_STREAM_REQ | SCTP_ENABLE_CHANGE_ASSOC_REQ;
  set_option(socket, IPPROTO_SCTP, SCTP_ENABLE_STREAM_RESET, reset);
  sctp_initmsg init{};
  init.sinit_num_ostreams = 1024;
  init.sinit_max_instreams = 1024;
  set_option(socket, IPPROTO_SCTP, SCTP_INITMSG, init);
  for (uint16_t type : {SCTP_ASSOC_CHANGE, SCTP_STREAM_RESET_EVENT, SCTP_SEND_FAILED_EVENT, SCTP_REMOTE_ERROR,
                        SCTP_SHUTDOWN_EVENT, SCTP_STREAM_CHANGE_EVENT}) {
    sctp_event event{};
    event.se_assoc_id = SCTP_ALL_ASSOC;
    event.se_type = type;
    event.se_on = 1;
    set_option(socket, IPPROTO_SCTP, SCTP_EVENT, event);
  }
  // Packets must fit one DTLS record in one datagram below the smallest path MTU we expect.
  sctp_paddrparams path{};
  path.spp_assoc_id = 0;
  path.spp_flags = SPP_PMTUD_DISABLE;
  path.spp_pathmtu = 1200;
  set_option(socket, IPPROTO_SCTP, SCTP_PEER_ADDR_PARAMS, path);

  // usrsctp tells associations apart by the handle inside the address, so all of them can share
  // kPort.
  sockaddr_conn local = address_of(self->handle_, kPort);
  if (usrsctp_bind(socket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    return util::Error{"cannot create sctp socket"};
  }
  return self;
}

// For max_incoming 262,144 the buffer is 262,145 bytes, so a message one byte over the limit still
// fits one read and is seen as too large. The clamp keeps the buffer between 65,536 and 1,048,576
// bytes.
Association::Association(Handler* handler, uintptr_t handle, size_t max_incoming)
    : handler_(handler),
      handle_(handle),
      max_incoming_(max_incoming),
      // Room for a whole message in one read where usrsctp has it whole; larger ones come in pieces.
      receive_buffer_(std::clamp<size_t>(max_incoming + 1, 64 * 1024, 1024 * 1024)) {}

// The order matters: the upcall goes first so that closing schedules no more work, and the handle
// stays registered until after usrsctp_close(), which can still send an abort through output().
// The handler must therefore outlive the association.
Association::~Association() {
  if (socket_ != nullptr) {
    usrsctp_set_upcall(socket_, nullptr, nullptr);
    usrsctp_close(socket_);
  }
  usrsctp_deregister_address(reinterpret_cast<void*>(handle_));
  Dispatch::get().remove(handle_);
}

void Association::connect(uint16_t remote_port) {
  sockaddr_conn remote = address_of(handle_, remote_port);
  int result = usrsctp_connect(socket_, reinterpret_cast<sockaddr*>(&remote), sizeof remote);
  // EINPROGRESS is the normal outcome on a non-blocking socket; success shows later as
  // SCTP_COMM_UP.
  if (result != 0 && errno != EINPROGRESS)
    log::write(log::kWarn, "sctp connect failed: " + std::string(strerror(errno)));
}

void Association::input(const uint8_t* data, size_t size) {
  usrsctp_conninput(reinterpret_cast<void*>(handle_), data, size, 0);
}

Association::SendResult Association::send(uint16_t stream, uint32_t ppid, const uint8_t* data, size_t size) {
  if (closed_) return SendResult::kFailed;
  sctp_sendv_spa info{};
  info.sendv_flags = SCTP_SEND_SNDINFO_VALID;
  info.sendv_sndinfo.snd_sid = stream;
  // usrsctp carries the ppid untouched, so it is put in network order here and turned back in
  // read_all().
  info.sendv_sndinfo.snd_ppid = htonl(ppid);
  info.sendv_sndinfo.snd_flags = SCTP_EOR;
  ssize_t sent = usrsctp_sendv(socket_, data, size, nullptr, 0, &info, sizeof info, SCTP_SENDV_SPA, 0);
  if (sent >= 0) return SendResult::kSent;
  if (errno == EWOULDBLOCK || errno == EAGAIN) {
    // Asks handle_events() for one sctp_writable() call; the message was not taken, so the caller
    // has to offer it again.
    waiting_for_room_ = true;
    return SendResult::kWouldBlock;
  }
  log::write(log::kWarn, "sctp send failed: " + std::string(strerror(errno)));
  return SendResult::kFailed;
}

void Association::reset_stream(uint16_t stream) {
  size_t size = sizeof(sctp_reset_streams) + sizeof(uint16_t);
  std::vector<uint8_t> storage(size);
  auto* reset = reinterpret_cast<sctp_reset_streams*>(storage.data());
  reset->srs_assoc_id = SCTP_ALL_ASSOC;
  // Only our direction is reset; the peer's reset arrives as a notification and reaches the
  // handler through sctp_stream_reset().
  reset->srs_flags = SCTP_STREAM_RESET_OUTGOING;
  reset->srs_number_streams = 1;
  reset->srs_stream_list[0] = stream;
  usrsctp_setsockopt(socket_, IPPROTO_SCTP, SCTP_RESET_STREAMS, reset, static_cast<socklen_t>(size));
}

void Association::handle_events() {
  int events = usrsctp_get_events(socket_);
  if (events & SCTP_EVENT_READ) read_all();
  if ((events & SCTP_EVENT_WRITE) && waiting_for_room_ && !closed_) {
    // Cleared before the callback, which may send and fill the buffer again; clearing it
    // afterwards would lose that new request.
    waiting_for_room_ = false;
    handler_->sctp_writable();
  }
}

void Association::read_all() {
  while (!closed_) {
    sctp_rcvinfo info{};
    socklen_t info_size = sizeof info;
    unsigned info_type = SCTP_RECVV_NOINFO;
    int flags = 0;
    ssize_t n = usrsctp_recvv(socket_, receive_buffer_.data(), receive_buffer_.size(), nullptr, nullptr, &info,
                              &info_size, &info_type, &flags);
    if (n <= 0) return;
    const uint8_t* data = receive_buffer_.data();
    if (flags & MSG_NOTIFICATION) {
      take_notification(data, static_cast<size_t>(n));
    } else if (info_type == SCTP_RECVV_RCVINFO) {
      take_data(info.rcv_sid, ntohl(info.rcv_ppid), data, static_cast<size_t>(n), (flags & MSG_EOR) != 0);
    }
  }
}

// Joins the pieces of a message per stream until end_of_record. With a limit of 262,144, pieces of
// 200,000 and 100,000 bytes add up to 300,000, so the second drops the collected bytes, reports
// sctp_oversize() once and sets discarding. Further pieces are ignored, and the last one removes
// the entry so the next message starts afresh.
void Association::take_data(uint16_t stream, uint32_t ppid, const uint8_t* data, size_t size, bool end_of_record) {
  auto found = partial_.find(stream);
  if (found == partial_.end() && end_of_record) {
    if (size > max_incoming_) {
      handler_->sctp_oversize(stream);
      return;
    }
    handler_->sctp_message(stream, ppid, std::vector<uint8_t>(data, data + size));
    return;
  }
  Partial& partial = found != partial_.end() ? found->second : partial_[stream];
  if (!partial.discarding) {
    if (partial.bytes.size() + size > max_incoming_) {
      partial.bytes = {};
      partial.discarding = true;
      handler_->sctp_oversize(stream);
    } else {
      partial.bytes.insert(partial.bytes.end(), data, data + size);
    }
  }
  if (!end_of_record) return;
  // The erase invalidates partial, so its contents are taken out first; the handler then runs with
  // no entry left for the stream.
  std::vector<uint8_t> whole = std::move(partial.bytes);
  bool discarded = partial.discarding;
  partial_.erase(stream);
  if (!discarded) handler_->sctp_message(stream, ppid, std::move(whole));
}

void Association::take_notification(const uint8_t* data, size_t size) {
  if (size < sizeof(sctp_notification::sctp_tlv)) return;
  auto* notification = reinterpret_cast<const sctp_notification*>(data);
  switch (notification->sn_header.sn_type) {
    case SCTP_ASSOC_CHANGE: {
      const sctp_assoc_change& change = notification->sn_assoc_change;
      if (change.sac_state == SCTP_COMM_UP && !up_) {
        up_ = true;
        handler_->sctp_up();
      } else if (change.sac_state == SCTP_COMM_LOST || change.sac_state == SCTP_SHUTDOWN_COMP ||
                 change.sac_state == SCTP_CANT_STR_ASSOC) {
        // Set before the callback: read_all() stops on it, so sctp_closed() is not reported twice.
        closed_ = true;
        handler_->sctp_closed();
      }
      return;
    }
    case SCTP_SHUTDOWN_EVENT:
      closed_ = true;
      handler_->sctp_closed();
      return;
    case SCTP_STREAM_RESET_EVENT: {
      const sctp_stream_reset_event& reset = notification->sn_strreset_event;
      if (!(reset.strreset_flags & SCTP_STREAM_RESET_INCOMING_SSN) ||
          (reset.strreset_flags & (SCTP_STREAM_RESET_DENIED | SCTP_STREAM_RESET_FAILED))) {
        return;
      }
      // The ids fill what follows the fixed part at two bytes each: four extra bytes mean two
      // streams.
      size_t count = (reset.strreset_length - sizeof(sctp_stream_reset_event)) / sizeof(uint16_t);
      for (size_t i = 0; i < count; ++i) {
        // An unfinished message on a reset stream will not be completed, and its bytes must not
        // run into the stream's next use.
        partial_.erase(reset.strreset_stream_list[i]);
        handler_->sctp_stream_reset(reset.strreset_stream_list[i]);
      }
      return;
    }
    case SCTP_SEND_FAILED_EVENT:
      log::write(log::kDebug, "sctp send failed event");
      return;
    default:
      return;
  }
}

}  // namespace dc::sctp
