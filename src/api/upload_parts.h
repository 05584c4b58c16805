// api::store_upload_parts: the loop both upload routes share. Each part of a multipart body is
// received into a fresh pending upload file (store::pending_upload) and handed to `store`, in
// order, until the body closes its parts or is malformed there (a malformed body ends the parts
// like its end).
//
// Answers the reply that stops the upload, or none when every part was stored: 400 with
// kMultipartParseError when a part cannot be read, 400 with the error when its pending file
// cannot be made or written, or what `store` answered for a part it refused.
#pragma once

#include <functional>
#include <optional>

#include "api/http.h"
#include "api/multipart.h"
#include "util/pending_file.h"

namespace api {

// Stores one received part; a reply refuses it and ends the upload.
using StorePart = std::function<std::optional<Response>(const PartHead& head, util::PendingFile& file)>;

asio::awaitable<std::optional<Response>> store_upload_parts(MultipartReader& reader, const StorePart& store);

}  // namespace api
