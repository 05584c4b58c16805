/*
 * Runs DTLS through OpenSSL over a custom BIO instead of a socket. Identity builds the certificate
 * and SSL_CTX once, and each Session takes its SSL from there. receive parks one datagram in
 * incoming_, lets the handshake or the record reader pull it in through bio_read, and clears it
 * before returning; output leaves through bio_write straight to the handler. state_ moves from
 * idle through handshaking to connected and finally done, and decides what each call may do.
 */
#include "dtls.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>

namespace dc::dtls {

namespace {

constexpr long kMtu = 1280;
constexpr unsigned kInitialTimerUs = 200'000;
constexpr unsigned kMaxTimerUs = 3'000'000;
constexpr unsigned kHandshakeCapMs = 30'000;
constexpr const char* kCiphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

X509* make_certificate(EVP_PKEY* key) {
  X509* certificate = X509_new();
  uint64_t serial = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial);
  // The field counts from zero, so 2 means X.509 v3.
  X509_set_version(certificate, 2);
  // The shift clears the top bit, which keeps the serial within 63 bits.
  ASN1_INTEGER_set_uint64(X509_get_serialNumber(certificate), serial >> 1);
  X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 30L * 24 * 3600);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("knobulator"), -1, -1, 0);
  // Issuer equals subject and the key signs itself, which makes the certificate self-signed.
  // Signing comes last because the signature covers the fields set before it.
  X509_set_issuer_name(certificate, name);
  X509_set_pubkey(certificate, key);
  X509_sign(certificate, key, EVP_sha256());
  return certificate;
}

// OpenSSL passes 0 for the first timer and the last duration after that, which gives 200, 400,
// 800, 1600 and then 3000 ms, since 3200 is capped.
unsigned initial_then_doubling_timer(SSL*, unsigned previous_us) {
  return previous_us == 0 ? kInitialTimerUs : std::min(previous_us * 2, kMaxTimerUs);
}

// An unlisted name falls back to SHA-256. With a 20-byte sha-1 fingerprint the 32-byte result then
// fails the length test in verify_certificate.
const EVP_MD* digest_of(const std::string& algorithm) {
  if (algorithm == "sha-384") return EVP_sha384();
  if (algorithm == "sha-512") return EVP_sha512();
  return EVP_sha256();
}

std::string openssl_error_text() {
  // The error queue belongs to the thread, so the rest is cleared once the oldest entry is taken;
  // leftovers would be blamed on a later call.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "dtls handshake failed";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

}  // namespace

// The process's key, certificate and the one context built on them; made once, never freed.
struct Identity {
  EVP_PKEY* key = nullptr;
  X509* certificate = nullptr;
  SSL_CTX* context = nullptr;
  BIO_METHOD* datagram_bio = nullptr;
  std::string fingerprint;
  int session_index = -1;

  static const Identity& get() {
    // Initialisation of a local static runs once even when several threads arrive together.
    static const Identity* made = make();
    return *made;
  }

 private:
  static Identity* make() {
    auto* id = new Identity();
    id->key = EVP_EC_gen("P-256");
    id->certificate = make_certificate(id->key);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    X509_digest(id->certificate, EVP_sha256(), digest, &length);
    id->fingerprint = sdp::format_fingerprint({digest, length});
    // Reserves the slot that holds the Session pointer in each SSL; verify_certificate has no
    // other way back to its session.
    id->session_index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);

    SSL_CTX* context = SSL_CTX_new(DTLS_method());
    SSL_CTX_set_min_proto_version(context, DTLS1_2_VERSION);
    SSL_CTX_use_certificate(context, id->certificate);
    SSL_CTX_use_PrivateKey(context, id->key);
    // On a server, the first flag requests a client certificate and the second refuses a client
    // that sends none. Without the second, such a client would get through with the fingerprint
    // check never run.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    // Replaces OpenSSL's own chain check, which would refuse a self-signed certificate.
    SSL_CTX_set_cert_verify_callback(context, Session::verify_certificate, nullptr);
    SSL_CTX_set_cipher_list(context, kCiphers);
    SSL_CTX_set1_groups_list(context, "X25519:P-256:P-384");
    SSL_CTX_set_options(context, SSL_OP_NO_QUERY_MTU | SSL_OP_NO_TICKET);
    id->context = context;

    // One record per datagram: writes go straight to ICE, reads see the one datagram at hand.
    BIO_METHOD* method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "dc datagram");
    BIO_meth_set_write(method, Session::bio_write);
    BIO_meth_set_read(method, Session::bio_read);
    BIO_meth_set_ctrl(method, [](BIO*, int command, long, void*) -> long {
      switch (command) {
        // OpenSSL flushes after writing a flight and takes 0 as failure, so this reports success
        // although nothing is buffered.
        case BIO_CTRL_FLUSH:
          return 1;
        case BIO_CTRL_DGRAM_QUERY_MTU:
        case BIO_CTRL_DGRAM_GET_FALLBACK_MTU:
          return kMtu;
        default:
          return 0;
      }
    });
    BIO_meth_set_create(method, [](BIO* bio) {
      // BIO_read and BIO_write fail before reaching the callbacks until init is set.
      BIO_set_init(bio, 1);
      return 1;
    });
    id->datagram_bio = method;
    return id;
  }
};

const std::string& local_fingerprint() { return Identity::get().fingerprint; }

util::Result<std::unique_ptr<Session>> Session::create(GMainContext* context, bool client,
                                                       const sdp::Fingerprint& remote, Handler* handler) {
  const Identity& id = Identity::get();
  std::unique_ptr<Session> self(new Session(context, handler));
  self->remote_ = remote;
  self->ssl_ = SSL_new(id.context);
  BIO* bio = self->ssl_ ? BIO_new(id.datagram_bio) : nullptr;
  if (bio == nullptr) return util::Error{"cannot create dtls session"};
  BIO_set_data(bio, self.get());
  // One BIO serves both directions, and the SSL takes over its single reference, so SSL_free
  // releases it too.
  SSL_set_bio(self->ssl_, bio, bio);
  SSL_set_ex_data(self->ssl_, id.session_index, self.get());
  SSL_set_mtu(self->ssl_, kMtu);
  DTLS_set_timer_cb(self->ssl_, initial_then_doubling_timer);
  if (client) {
    SSL_set_connect_state(self->ssl_);
  } else {
    SSL_set_accept_state(self->ssl_);
  }
  return self;
}

Session::Session(GMainContext* context, Handler* handler) : context_(context), handler_(handler) {}

Session::~Session() {
  // The timer callbacks hold a raw pointer to this session and use ssl_, so they must go before it
  // is freed.
  cancel_timers();
  if (ssl_ != nullptr) SSL_free(ssl_);
}

void Session::start() {
  if (state_ != State::kIdle) return;
  state_ = State::kHandshaking;
  handshake_cap_ = g_timeout_source_new(kHandshakeCapMs);
  g_source_set_callback(handshake_cap_, on_handshake_cap, this, nullptr);
  g_source_attach(handshake_cap_, context_);
  if (SSL_is_server(ssl_) == 0) continue_handshake();
}

void Session::receive(const uint8_t* data, size_t size) {
  // Starting before incoming_ is set lets a client send its first flight with nothing to read; the
  // datagram is then handled by the handshake call below.
  if (state_ == State::kIdle) start();
  if (state_ == State::kDone) return;
  incoming_ = data;
  incoming_size_ = size;
  if (state_ == State::kHandshaking) {
    continue_handshake();
  }
  // The state is tested again because the handshake may just have finished, and OpenSSL may
  // already hold application records.
  if (state_ == State::kConnected) read_records();
  // The buffer is borrowed for this call, so the pointer is dropped even if OpenSSL left the
  // datagram unread.
  incoming_ = nullptr;
  incoming_size_ = 0;
}

void Session::continue_handshake() {
  int result = SSL_do_handshake(ssl_);
  if (result == 1) {
    // Set before the callback so that a handler sending from inside dtls_connected finds the
    // session open.
    state_ = State::kConnected;
    cancel_timers();
    handler_->dtls_connected();
    return;
  }
  int error = SSL_get_error(ssl_, result);
  // Wanting more input is the normal result between flights. The timer is armed anew because
  // OpenSSL's deadline may have changed.
  if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
    arm_retransmit_timer();
    return;
  }
  fail(fingerprint_mismatch_ ? "certificate fingerprint mismatch" : openssl_error_text());
}

void Session::read_records() {
  unsigned char buffer[16384];
  // Tested after each record because the handler may call shutdown from inside dtls_data.
  while (state_ == State::kConnected) {
    int n = SSL_read(ssl_, buffer, sizeof buffer);
    if (n > 0) {
      handler_->dtls_data(buffer, static_cast<size_t>(n));
      continue;
    }
    int error = SSL_get_error(ssl_, n);
    if (error == SSL_ERROR_ZERO_RETURN) {
      state_ = State::kDone;
      handler_->dtls_closed();
    } else if (error == SSL_ERROR_SSL || error == SSL_ERROR_SYSCALL) {
      fail(openssl_error_text());
    }
    // Other errors, such as the want-read that follows the last record, leave the session
    // connected until the next datagram.
    return;
  }
}

bool Session::send(const uint8_t* data, size_t size) {
  if (state_ != State::kConnected) return false;
  return SSL_write(ssl_, data, static_cast<int>(size)) > 0;
}

void Session::shutdown() {
  // close_notify passes through bio_write during this call, so the handler must still be alive.
  // The peer's answer is not awaited.
  if (state_ == State::kConnected) SSL_shutdown(ssl_);
  state_ = State::kDone;
  cancel_timers();
}

void Session::arm_retransmit_timer() {
  if (retransmit_timer_ != nullptr) {
    g_source_destroy(retransmit_timer_);
    g_source_unref(retransmit_timer_);
    retransmit_timer_ = nullptr;
  }
  timeval timeout{};
  // Any result but 1 means OpenSSL has no deadline pending, so no source is left armed.
  if (DTLSv1_get_timeout(ssl_, &timeout) != 1) return;
  guint ms = static_cast<guint>(timeout.tv_sec * 1000 + timeout.tv_usec / 1000);
  // Division drops the fraction, so 999 us becomes 0 and is raised to 1 ms.
  retransmit_timer_ = g_timeout_source_new(std::max(ms, 1u));
  g_source_set_callback(retransmit_timer_, on_retransmit, this, nullptr);
  g_source_attach(retransmit_timer_, context_);
}

void Session::cancel_timers() {
  for (GSource** timer : {&retransmit_timer_, &handshake_cap_}) {
    if (*timer == nullptr) continue;
    // Destroying detaches the source from its context; the unref then drops the reference held
    // since its creation.
    g_source_destroy(*timer);
    g_source_unref(*timer);
    *timer = nullptr;
  }
}

void Session::fail(const std::string& reason) {
  // The state and timers are settled first, so the handler already sees a finished session with no
  // timer left to fire.
  state_ = State::kDone;
  cancel_timers();
  handler_->dtls_failed(reason);
}

gboolean Session::on_retransmit(gpointer data) noexcept {
  auto* self = static_cast<Session*>(data);
  // Resends the last flight if its deadline has passed; a negative result means OpenSSL has given
  // up.
  if (DTLSv1_handle_timeout(self->ssl_) < 0) {
    self->fail("dtls handshake failed");
    return G_SOURCE_REMOVE;
  }
  self->arm_retransmit_timer();  // replaces this source
  return G_SOURCE_REMOVE;
}

gboolean Session::on_handshake_cap(gpointer data) noexcept {
  static_cast<Session*>(data)->fail("dtls handshake timed out");
  return G_SOURCE_REMOVE;
}

// Runs inside SSL_do_handshake, so a mismatch is only recorded here; continue_handshake reports it
// once OpenSSL returns the error.
int Session::verify_certificate(X509_STORE_CTX* store, void*) noexcept {
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* self = static_cast<Session*>(SSL_get_ex_data(ssl, Identity::get().session_index));
  X509* certificate = X509_STORE_CTX_get0_cert(store);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  // The lengths are compared before the bytes, so CRYPTO_memcmp cannot read past the end of the
  // expected digest.
  bool match = certificate != nullptr &&
               X509_digest(certificate, digest_of(self->remote_.algorithm), digest, &length) == 1 &&
               length == self->remote_.digest.size() && CRYPTO_memcmp(digest, self->remote_.digest.data(), length) == 0;
  if (!match) {
    self->fingerprint_mismatch_ = true;
    X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
  }
  return match ? 1 : 0;
}

int Session::bio_write(BIO* bio, const char* data, int size) noexcept {
  auto* self = static_cast<Session*>(BIO_get_data(bio));
  self->handler_->dtls_send(reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(size));
  return size;  // like UDP: a datagram lost on the way is for the timers to notice
}

int Session::bio_read(BIO* bio, char* out, int size) noexcept {
  auto* self = static_cast<Session*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  // The retry flag turns an empty slot into a want-read result; a bare -1 would count as a hard
  // error.
  if (self->incoming_ == nullptr) {
    BIO_set_retry_read(bio);
    return -1;
  }
  // One read consumes the whole datagram; what does not fit in the buffer is dropped, as with a
  // UDP socket.
  size_t n = std::min(self->incoming_size_, static_cast<size_t>(size));
  std::memcpy(out, self->incoming_, n);
  self->incoming_ = nullptr;
  self->incoming_size_ = 0;
  return static_cast<int>(n);
}

}  // namespace dc::dtls
