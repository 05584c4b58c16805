/*
 * Takes parts strictly one after another; a failed or refused part ends the loop, and nothing here
 * undoes the parts stored before it.
 */
#include "api/upload_parts.h"

#include "api/reply.h"
#include "store/edits.h"

namespace api {

asio::awaitable<std::optional<Response>> store_upload_parts(MultipartReader& reader, const StorePart& store) {
  for (;;) {
    util::Result<std::optional<PartHead>> head = co_await reader.next_part();
    if (!head || !*head) co_return std::nullopt;
    std::optional<util::Result<util::PendingFile>> part = co_await receive_part(reader, store::pending_upload());
    // No value means the body could not be read; a value holding an error means the pending file
    // failed.
    if (!part) co_return error_reply(400, kMultipartParseError);
    if (!*part) co_return error_reply(400, part->error());
    if (std::optional<Response> refused = store(**head, **part)) co_return refused;
  }
}

}  // namespace api
