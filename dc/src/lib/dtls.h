// DTLS 1.2 over one ICE component (OpenSSL 3), carrying the SCTP association.
//
// The process has one identity: an ECDSA P-256 key and a self-issued certificate generated at
// start-up, never stored. The peer's certificate is accepted only when its digest matches the
// fingerprint of its session description; no chain is checked, so that description must come
// over an authenticated channel. Records travel one per datagram through a BIO of our own, and
// the retransmission timers are driven from the dc thread, starting short (200 ms) since
// handshakes on lossy links otherwise stall for seconds; a handshake not done in 30 s fails.
#pragma once

#include <glib.h>

#include <cstdint>
#include <memory>
#include <string>

#include "sdp.h"
#include "util/result.h"

typedef struct ssl_st SSL;
typedef struct bio_st BIO;
typedef struct x509_store_ctx_st X509_STORE_CTX;

namespace dc::dtls {

// The sha-256 fingerprint of this process's certificate ("AA:BB:..."), created on first use.
const std::string& local_fingerprint();

class Session {
 public:
  // Callbacks may not destroy the session; they defer that to the loop.
  class Handler {
   public:
    virtual void dtls_send(const uint8_t* data, size_t size) = 0;  // one datagram to the peer
    virtual void dtls_connected() = 0;
    virtual void dtls_data(const uint8_t* data, size_t size) = 0;  // one decrypted record
    virtual void dtls_failed(const std::string& reason) = 0;
    virtual void dtls_closed() = 0;  // the peer sent close_notify

   protected:
    ~Handler() = default;
  };

  // Errors: "cannot create dtls session".
  static util::Result<std::unique_ptr<Session>> create(GMainContext* context, bool client,
                                                       const sdp::Fingerprint& remote, Handler* handler);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The client sends its first flight; the server waits for it. Starts the handshake cap.
  void start();
  // One datagram from the peer.
  void receive(const uint8_t* data, size_t size);
  // One record of application data; false before the handshake is done or after a failure.
  bool send(const uint8_t* data, size_t size);
  // Sends close_notify; the session is unusable afterwards.
  void shutdown();

  bool connected() const { return state_ == State::kConnected; }

 private:
  enum class State { kIdle, kHandshaking, kConnected, kDone };
  Session(GMainContext* context, Handler* handler);
  void continue_handshake();
  void read_records();
  void arm_retransmit_timer();
  void cancel_timers();
  void fail(const std::string& reason);

  friend struct Identity;
  static int verify_certificate(X509_STORE_CTX* store, void* arg) noexcept;
  static int bio_write(BIO* bio, const char* data, int size) noexcept;
  static int bio_read(BIO* bio, char* out, int size) noexcept;
  static gboolean on_retransmit(gpointer self) noexcept;
  static gboolean on_handshake_cap(gpointer self) noexcept;

  GMainContext* context_;
  Handler* handler_;
  SSL* ssl_ = nullptr;
  State state_ = State::kIdle;
  sdp::Fingerprint remote_;
  bool fingerprint_mismatch_ = false;
  const uint8_t* incoming_ = nullptr;
  size_t incoming_size_ = 0;
  GSource* retransmit_timer_ = nullptr;
  GSource* handshake_cap_ = nullptr;
};

}  // namespace dc::dtls
