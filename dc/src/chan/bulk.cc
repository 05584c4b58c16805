// The bulk upload protocol: base64 chunks in order on the phone's "bulk" channel, held in memory
// until "end" writes the file into the uploads folder; "@blob:<id>" references in call
// parameters name such files.
#include "dc/src/chan/chan.h"
#include "dc/src/chan/wire.h"
#include "util/base64.h"
#include "util/fs.h"
#include "util/text.h"

namespace dc::chan {
namespace {

constexpr std::string_view kBlobPrefix = "@blob:";

// The result refers into `object` or to the static empty string, so `object` must outlive it and
// stay unchanged. A missing key and a value that isn't a string both read as empty.
const std::string& text_or_empty(const util::Json& object, const char* key) {
  static const std::string kEmpty;
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get_ref<const std::string&>() : kEmpty;
}

// A missing key and a value that doesn't convert to an unsigned number both count as 0.
uint64_t count_or_zero(const util::Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() ? util::as_unsigned(*it).value_or(0) : 0;
}

}  // namespace

// Accepts 1 to 96 characters, each an id character or a dot. Upload ids, extensions and blob
// references all pass through here before they become part of a file name.
bool Chan::safe_token(std::string_view text) {
  if (text.empty() || text.size() > 96) return false;
  for (char c : text) {
    if (!util::is_id_char(c) && c != '.') return false;
  }
  return true;
}

// Looks the phone up afresh by id, so callers need no live reference into `phones`. The reply is
// dropped when the phone is gone or has no peer.
void Chan::send_bulk_reply(const std::string& dev_id, int32_t channel, const util::Json& reply, const char* what) {
  auto it = phones.find(dev_id);
  if (it != phones.end() && it->second.peer) send_logged(*deps.peers, channel, wire_bytes(reply), dev_id, what);
}

// Handles one message: "w" adds a chunk, "end" turns the collected chunks into a file. Malformed
// JSON, a bad id or another type is dropped without a reply. `type` and `id` refer into `message`,
// which therefore stays unmodified throughout.
void Chan::on_bulk_data(const std::string& dev_id, std::string_view bytes, int32_t channel) {
  std::optional<util::Json> message = util::parse_json(bytes);
  if (!message || !message->is_object()) return;
  const std::string& type = text_or_empty(*message, "t");
  const std::string& id = text_or_empty(*message, "id");
  if (!safe_token(id)) return;

  if (type == "w") {
    const uint64_t off = count_or_zero(*message, "off");
    std::optional<std::string> chunk = util::base64_decode(text_or_empty(*message, "b64"));
    if (!chunk || chunk->empty()) return;
    auto found = phones.find(dev_id);
    if (found == phones.end()) return;
    Phone& phone = found->second;
    // Within one upload's limit, and within what one phone may hold at once in all its uploads.
    const bool known = phone.uploads.contains(id);
    // Indexing only a known id matters: `[]` would insert an empty upload and change the count
    // tested below.
    const size_t held = known ? phone.uploads[id].size() : 0;
    // A chunk must start exactly where the held bytes end: after chunks of 1000 and 500 bytes only
    // off 1500 fits, and a repeat of off 1000 fails. Testing this equality first also keeps a huge
    // `off` out of the addition.
    const bool fits = off == held && off + chunk->size() <= kMaxUploadBytes &&
                      (known || phone.uploads.size() < kMaxUploadsPerPhone) &&
                      phone.upload_bytes() + chunk->size() <= kMaxHeldUploadBytes;
    if (!fits) {
      // One misfit discards everything held for this id, so the phone has to begin again at off 0.
      phone.uploads.erase(id);
      if (phone.peer) {
        send_logged(*deps.peers, channel, wire_bytes({{"t", "err"}, {"id", id}, {"msg", "offset/limit"}}), dev_id,
                    "bulk-err");
      }
      return;
    }
    Upload& upload = phone.uploads[id];
    upload.append(std::move(*chunk));
    if (phone.peer) {
      // The acknowledged offset is the total now held, which is the `off` the next chunk must
      // carry.
      send_logged(*deps.peers, channel, wire_bytes({{"t", "wa"}, {"id", id}, {"off", upload.size()}}), dev_id,
                  "bulk-ack");
    }
  } else if (type == "end") {
    const uint64_t size = count_or_zero(*message, "size");
    const std::string& ext = text_or_empty(*message, "ext");
    if (!ext.empty() && !safe_token(ext)) return;
    auto found = phones.find(dev_id);
    if (found == phones.end()) return;
    auto upload = found->second.uploads.find(id);
    if (upload == found->second.uploads.end()) {
      send_bulk_reply(dev_id, channel, {{"t", "err"}, {"id", id}, {"msg", "no upload in progress"}}, "bulk");
      return;
    }
    const size_t received = upload->second.size();
    // Joined before the erase below invalidates the iterator, and only when the sizes agree, so a
    // mismatch costs no copy.
    std::string content = received == size ? upload->second.joined() : std::string();
    // The upload leaves memory whatever the outcome, so after a size mismatch or a failed write
    // the phone must send all chunks again.
    found->second.uploads.erase(upload);
    if (received != size) {
      send_bulk_reply(dev_id, channel, {{"t", "err"}, {"id", id}, {"msg", "size mismatch"}}, "bulk");
      return;
    }
    const std::filesystem::path path = uploads_dir / id;
    util::Status written = util::write_file_in_place(path, content);
    if (!written) {
      send_bulk_reply(dev_id, channel, {{"t", "err"}, {"id", id}, {"msg", written.error()}}, "bulk");
      return;
    }
    // The copy with the extension is an extra: its failure is ignored, and the reply names the
    // file without extension, the one "@blob:<id>" resolves to.
    if (!ext.empty()) (void)util::write_file_in_place(uploads_dir / (id + "." + ext), content);
    send_bulk_reply(dev_id, channel, {{"t", "end-a"}, {"id", id}, {"path", util::lossy_utf8(path.string())}}, "bulk");
  }
}

// Works on its own copy of the parameters and returns it with references replaced by paths. At the
// top level the first bad reference fails the whole call; anything but an object comes back
// unchanged.
util::Result<util::Json> Chan::resolve_blob_params(util::Json params) const {
  if (!params.is_object()) return params;
  // The path of an uploaded file named by a reference, or why there is none.
  enum class Miss { kInvalid, kMissing };
  auto resolve = [this](const std::string& text) -> std::variant<std::string, Miss> {
    std::string id = text.substr(kBlobPrefix.size());
    if (!safe_token(id)) return Miss::kInvalid;
    std::filesystem::path path = uploads_dir / id;
    std::error_code ec;
    // With `ec` passed, a file system error doesn't throw but reads as a missing file.
    if (!std::filesystem::is_regular_file(path, ec)) return Miss::kMissing;
    return util::lossy_utf8(path.string());
  };
  auto is_reference = [](const util::Json& value) {
    return value.is_string() && value.get_ref<const std::string&>().starts_with(kBlobPrefix);
  };

  for (auto& [key, value] : params.items()) {
    if (!is_reference(value)) continue;
    std::variant<std::string, Miss> found = resolve(value.get<std::string>());
    if (auto* path = std::get_if<std::string>(&found)) {
      value = *path;
    } else if (std::get<Miss>(found) == Miss::kInvalid) {
      return util::Error{"invalid blob reference for " + key};
    } else {
      return util::Error{"blob " + value.get<std::string>().substr(kBlobPrefix.size()) + " not uploaded yet"};
    }
  }
  // A call such as running a button carries the button's own parameters under "params" beside
  // its "id": references there are resolved quietly, missing ones left as they are.
  auto nested = params.find("params");
  if (nested != params.end() && nested->is_object() && params.contains("id")) {
    for (auto& [key, value] : nested->items()) {
      if (!is_reference(value)) continue;
      std::variant<std::string, Miss> found = resolve(value.get<std::string>());
      // Either kind of miss, invalid or missing, keeps the original text here.
      if (auto* path = std::get_if<std::string>(&found)) value = *path;
    }
  }
  return params;
}

}  // namespace dc::chan
