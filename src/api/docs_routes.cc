#include "api/docs_routes.h"

#include "api/extract.h"
#include "api/openapi.h"
#include "api/query.h"
#include "api/reply.h"
#include "api/token.h"

namespace api {
namespace {

// Before the viewer starts: its settings, with the page's ?token= as the bearer token of its
// test calls when there is one. The default fonts would come from the viewer maker's servers.
constexpr std::string_view kSettingsScript =
    "try{var c={withDefaultFonts:false,telemetry:false};"
    "var t=new URLSearchParams(location.search).get('token');"
    "if(t){c.authentication={preferredSecurityScheme:'bearerAuth',securitySchemes:{bearerAuth:{token:t}}};}"
    "document.getElementById('api-reference').dataset.configuration=JSON.stringify(c);}catch(e){}";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// The ?token= of /docs, compared as the Authorization header's token is. A query that cannot be
// read (the token given twice) counts as none.
struct DocsQuery {
  std::optional<std::string> token;
  template <class Members>
  void members(Members& m) {
    m.optional("token", token);
  }
};

bool query_token_matches(const Request& request, std::string_view token) {
  Extracted<DocsQuery> query = query_record<DocsQuery>(request);
  return query && query->token && token_matches(*query->token, token);
}

}  // namespace

std::string script_safe_json(std::string_view json) {
  std::string text(json);
  replace_all(text, "</", "<\\/");
  replace_all(text, "<!--", "<\\u0021--");
  return text;
}

std::string docs_page(std::string_view safe_json) {
  std::string page;
  page.reserve(safe_json.size() + 1024);
  page += "<!doctype html>\n<html><head><title>Knobulator API</title><meta charset=\"utf-8\">";
  page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">";
  page += "<meta name=\"referrer\" content=\"no-referrer\">";
  page += "<style>html,body{margin:0;padding:0;height:100%}</style></head><body>";
  page += "<script id=\"api-reference\" type=\"application/json\">";
  page += safe_json;
  page += "</script><script>";
  page += kSettingsScript;
  page += "</script><script src=\"/";
  page += kDocsViewerPath;
  page += "\"></script></body></html>\n";
  return page;
}

asio::awaitable<Response> get_openapi(const ApiState& state, Request& request) {
  if (!check_auth(request.headers, token_of(state))) co_return unauthorized();
  co_return json_text_reply(openapi_text(state.port));
}

asio::awaitable<Response> get_docs(const ApiState& state, Request& request) {
  const std::string token = token_of(state);
  if (!check_auth(request.headers, token) && !query_token_matches(request, token)) co_return unauthorized();
  Response response;
  response.headers.add("Content-Type", "text/html; charset=utf-8");
  response.body = docs_page(script_safe_json(openapi_text(state.port)));
  co_return response;
}

}  // namespace api
