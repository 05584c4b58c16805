// Reading a handler's inputs: path segments, query strings, JSON records, loose text bodies and
// multipart boundaries, with the HTTP layer's refusals.
#include "api/extract.h"

#include <gtest/gtest.h>

#include "api/json_body.h"
#include "api/query.h"
#include "api/run_routes.h"
#include "api/scope_routes.h"
#include "api/test_helpers.h"

namespace api {
namespace {

using api_test::make_request;

// An empty content_type leaves the header out altogether, which is how the tests build a request
// without one.
Request json_request(std::string body, std::string content_type = "application/json") {
  Request request = make_request("POST", "/api/run");
  if (!content_type.empty()) request.headers.add("Content-Type", content_type);
  request.body.bytes = std::move(body);
  return request;
}

TEST(ExtractTest, PathParamsArePercentDecodedAndMustBeUtf8) {
  Request request = make_request("POST", "/api/run/x");
  // The parameters are set by hand because no router runs here; path_param() takes them by
  // position and uses the name only in its refusal.
  request.path_params = {"hello%20w%C3%B6rld", "a+b%2F%zz%4", "%FF"};
  EXPECT_EQ(*path_param(request, 0, "id"), "hello wörld");
  EXPECT_EQ(*path_param(request, 1, "id"), "a+b/%zz%4");  // "+" stays, bad escapes stay
  // %FF decodes without trouble, but a lone 0xFF byte is not UTF-8, so decoding has to come before
  // the check.
  Extracted<std::string> bad = path_param(request, 2, "id");
  ASSERT_FALSE(bad);
  // refusal() is called on an rvalue, hence the std::move; `bad` is not used afterwards.
  Response refusal = std::move(bad).refusal();
  EXPECT_EQ(refusal.status, 400u);
  EXPECT_EQ(refusal.body, "Invalid URL: Invalid UTF-8 in `id`");
  EXPECT_EQ(api_test::header_of(refusal, "Content-Type"), "text/plain; charset=utf-8");
}

TEST(ExtractTest, QueryMapDecodesFormEncodingAndKeepsTheLastValue) {
  // %2B becomes a plus sign while a bare plus becomes a space. The later token replaces the first,
  // and `flag` without an equals sign gets an empty value.
  Request request = make_request("GET", "/api/events?token=a%2Bb&x=1&token=last+one&empty=&flag&&%FF=%E2%82%AC");
  std::map<std::string, std::string> query = query_map(request);
  EXPECT_EQ(query["token"], "last one");
  EXPECT_EQ(query["x"], "1");
  EXPECT_EQ(query["empty"], "");
  EXPECT_EQ(query["flag"], "");
  // This lookup puts U+FFFD in place of the bad byte in the key. query_record() refuses such a
  // query instead.
  EXPECT_EQ(query["\uFFFD"], "€");
  // token, x, empty, flag and the replaced key make five; the empty piece between the two
  // ampersands adds no entry.
  EXPECT_EQ(query.size(), 5u);
  EXPECT_TRUE(query_map(make_request("GET", "/api/events")).empty());
  EXPECT_TRUE(query_map(make_request("GET", "/api/events?")).empty());
}

// Covers the three ways to declare a member: a required one must be present, an optional one stays
// unset when left out, and a defaulted one keeps its initial value.
struct SampleQuery {
  std::string id;
  std::optional<uint64_t> limit;
  bool verbose = false;
  template <class Members>
  void members(Members& m) {
    m.required("id", id);
    m.optional("limit", limit);
    m.defaulted("verbose", verbose);
  }
};

TEST(ExtractTest, QueryRecordsConvertTheirMembers) {
  // The limit decodes to "+20", so a leading plus is accepted in a number. The unknown key `other`
  // is ignored.
  Extracted<SampleQuery> ok = query_record<SampleQuery>(make_request("GET", "/x?id=a+b&limit=%2B20&other=zz"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->id, "a b");
  EXPECT_EQ(ok->limit, 20u);
  EXPECT_FALSE(ok->verbose);

  struct Case {
    std::string_view target;
    std::string_view refusal;
  };
  // A member that is present but empty is refused and not treated as left out, as `limit=` shows.
  // The 20-digit limit exceeds the largest uint64_t, 18446744073709551615. Unlike query_map(), a
  // repeated key is an error here when the record declares it.
  const Case cases[] = {
      {"/x?limit=3", "missing field `id`"},
      {"/x", "missing field `id`"},
      {"/x?id=a&limit=-1", "invalid digit found in string"},
      {"/x?id=a&limit=", "cannot parse integer from empty string"},
      {"/x?id=a&limit=99999999999999999999", "number too large to fit in target type"},
      {"/x?id=a&verbose=yes", "provided string was not `true` or `false`"},
      {"/x?id=a&id=b", "duplicate field `id`"},
      // A query that is not text cannot be read, whichever key holds the stray bytes.
      {"/x?id=%FF", "invalid UTF-8"},
      {"/x?id=a&other=%C3", "invalid UTF-8"},
      {"/x?id=a&\xE9=1", "invalid UTF-8"},
  };
  for (const Case& c : cases) {
    Extracted<SampleQuery> refused = query_record<SampleQuery>(make_request("GET", std::string(c.target)));
    ASSERT_FALSE(refused) << c.target;
    Response response = std::move(refused).refusal();
    EXPECT_EQ(response.status, 400u);
    EXPECT_EQ(response.body, "Failed to deserialize query string: " + std::string(c.refusal)) << c.target;
  }
}

TEST(ExtractTest, JsonRecordsAreReadStrictly) {
  // Members may come in any order. The `id` nested inside the unknown `other` must not count as a
  // second `id`.
  Extracted<RunRequest> full = json_body<RunRequest>(
      json_request(R"({"invoked_by":"me","params":{"a":"1","b":""},"id":"x","other":[1,{"id":5}]})"));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->id, "x");
  EXPECT_EQ(full->params, (model::ParamValues{{"a", "1"}, {"b", ""}}));
  EXPECT_EQ(full->invoked_by, "me");

  // null leaves an optional member unset, just as leaving it out would. An empty string is a valid
  // id, because required means present and not filled.
  Extracted<RunRequest> nulls = json_body<RunRequest>(json_request(R"({"id":"","params":null,"invoked_by":null})"));
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->params);
  EXPECT_FALSE(nulls->invoked_by);

  // A record may also be written as an array, with the values in the order id, params, invoked_by.
  Extracted<RunRequest> array = json_body<RunRequest>(json_request(R"(["x",{"k":"v"},null])"));
  ASSERT_TRUE(array);
  EXPECT_EQ(array->id, "x");
  EXPECT_EQ(array->params, (model::ParamValues{{"k", "v"}}));

  // Parameters and letter case do not matter, and a subtype ending in +json is accepted as JSON.
  for (std::string_view type : {"application/json; charset=utf-8", "Application/JSON", "application/vnd.x+json"})
    EXPECT_TRUE(json_body<RunRequest>(json_request(R"({"id":"x"})", std::string(type)))) << type;
}

TEST(ExtractTest, JsonRecordRefusalsComeInOrder) {
  struct Case {
    std::string body;
    std::string content_type;
    unsigned status;
    std::string text;
  };
  const std::string data = "Failed to deserialize the JSON body into the target type: ";
  const std::string syntax = "Failed to parse the request body as JSON: ";
  // The order is content type (415), then syntax (400), then shape (422). "not json" sent as
  // text/plain therefore gets 415, and a bad byte inside a string counts as a syntax error. The
  // array form needs all three places even though two members are optional: one value is too few
  // and four are too many.
  const Case cases[] = {
      {R"({"id":"x"})", "", 415, "Expected request with `Content-Type: application/json`"},
      {R"({"id":"x"})", "text/json", 415, "Expected request with `Content-Type: application/json`"},
      {R"({"id":"x"})", "text/plain", 415, "Expected request with `Content-Type: application/json`"},
      {"not json", "text/plain", 415, "Expected request with `Content-Type: application/json`"},
      {"{x", "application/json", 400, syntax},
      {"", "application/json", 400, syntax},
      {"{\"id\":\"\xFF\"}", "application/json", 400, syntax},
      {R"({"params":{}})", "application/json", 422, data + "missing field `id`"},
      {R"({"id":5})", "application/json", 422, data + "invalid type: integer `5`, expected a string"},
      {R"({"id":"x","params":{"a":1}})", "application/json", 422,
       data + "invalid type: integer `1`, expected a string"},
      {R"({"id":"x","params":"a"})", "application/json", 422, data + "invalid type: string \"a\", expected a map"},
      {R"({"id":"x","id":"y"})", "application/json", 422, data + "duplicate field `id`"},
      {R"({"id":"x","invoked_by":"a","invoked_by":null})", "application/json", 422,
       data + "duplicate field `invoked_by`"},
      {R"("x")", "application/json", 422, data + "invalid type: string \"x\", expected struct RunRequest"},
      {R"(["x"])", "application/json", 422, data + "invalid length 1, expected struct RunRequest with 3 elements"},
      {R"(["x",null,null,1])", "application/json", 422, data + "invalid length 4, expected fewer elements in array"},
  };
  for (const Case& c : cases) {
    Extracted<RunRequest> read = json_body<RunRequest>(json_request(c.body, c.content_type));
    ASSERT_FALSE(read) << c.body;
    Response refusal = std::move(read).refusal();
    EXPECT_EQ(refusal.status, c.status) << c.body;
    // Only the start is compared, since the syntax cases give no more than the fixed prefix and
    // leave the parser's own detail open.
    EXPECT_TRUE(refusal.body.starts_with(c.text)) << c.body << " -> " << refusal.body;
    EXPECT_EQ(api_test::header_of(refusal, "Content-Type"), "text/plain; charset=utf-8");
  }
  // A known key twice is refused only when it is one of the record's own: others are ignored.
  EXPECT_TRUE(json_body<RunRequest>(json_request(R"({"id":"x","z":1,"z":2})")));
  // The same holds inside `params`: its keys are map entries and not members of the record, so a
  // repeat is accepted.
  EXPECT_TRUE(json_body<RunRequest>(json_request(R"({"id":"x","params":{"a":"1","a":"2"}})")));
}

TEST(ExtractTest, BodyReadFailuresAreRefusedAfterTheContentType) {
  Request large = json_request("");
  // The state and not the byte count marks the failure: the body here is empty and is still
  // refused as too large.
  large.body.state = BufferedBody::State::TooLarge;
  large.body.error = "length limit exceeded";
  Response refusal = std::move(json_body<RunRequest>(large)).refusal();
  EXPECT_EQ(refusal.status, 413u);
  EXPECT_EQ(refusal.body, "Failed to buffer the request body: length limit exceeded");

  // The body is still marked too large, so 415 shows that the content type is checked before the
  // state of the body.
  large.headers = Headers();
  EXPECT_EQ(std::move(json_body<RunRequest>(large)).refusal().status, 415u);
}

TEST(ExtractTest, DefaultedMembersMayBeLeftOut) {
  struct Case {
    std::string body;
    std::optional<std::string> name;  // none: refused
  };
  // Left out and null differ: a missing name falls back to the empty string, while null is refused
  // because the member is a plain string. The array form may be shorter than the record here,
  // since its only member has a default, but it may not be longer.
  const Case cases[] = {
      {R"({})", ""},
      {R"({"name":"Kitchen"})", "Kitchen"},
      {R"([])", ""},
      {R"(["Den"])", "Den"},
      {R"({"name":null})", std::nullopt},
      {R"({"name":1})", std::nullopt},
      {R"(["a","b"])", std::nullopt},
  };
  for (const Case& c : cases) {
    Extracted<DeviceNameRequest> read = json_body<DeviceNameRequest>(json_request(c.body));
    EXPECT_EQ(static_cast<bool>(read), c.name.has_value()) << c.body;
    // Both sides are tested before they are dereferenced, because the check above reports a
    // mismatch without stopping the test.
    if (read && c.name) {
      EXPECT_EQ(read->name, *c.name);
    }
  }
}

TEST(ExtractTest, LooseTextBodyNeverRefuses) {
  Request request = make_request("POST", "/api/bind-scope");
  request.body.bytes = "anything at all";
  EXPECT_EQ(loose_text_body(request), "anything at all");
  request.body.bytes = "\xFF\xFE";
  // Bytes that are not UTF-8 give no text at all, with no replacement characters.
  EXPECT_EQ(loose_text_body(request), std::nullopt);
  request.body.bytes = "";
  // An empty body is still text, so the result is an empty string and differs from the nullopt of
  // an unreadable body.
  EXPECT_EQ(loose_text_body(request), "");
  request.body.state = BufferedBody::State::TooLarge;
  EXPECT_EQ(loose_text_body(request), std::nullopt);
}

TEST(ExtractTest, MediaTypesAndMultipartBoundaries) {
  // The type, subtype and parameter names come out in lower case. The quoted value keeps its space
  // and loses the backslash before the inner quote, and the blanks around the semicolons are
  // dropped.
  std::optional<MediaType> media = parse_media_type(R"(Multipart/Form-Data; Boundary="a b\"c" ; x=y)");
  ASSERT_TRUE(media);
  EXPECT_EQ(media->type, "multipart");
  EXPECT_EQ(media->subtype, "form-data");
  EXPECT_EQ(media->params, (std::vector<std::pair<std::string, std::string>>{{"boundary", "a b\"c"}, {"x", "y"}}));
  EXPECT_EQ(parse_media_type("application/problem+json")->suffix, "json");
  // Both a type and a subtype separated by a slash are needed; a bare word or an empty type is not
  // a media type.
  EXPECT_FALSE(parse_media_type("json"));
  EXPECT_FALSE(parse_media_type("/json"));

  // Returns the boundary, or the refusal's text when there is none, so that both outcomes can be
  // compared in one line each. The 400 is checked here for all the refused cases.
  auto boundary_of = [](std::optional<std::string> content_type) {
    Request request = make_request("POST", "/api/resource/upload");
    if (content_type) request.headers.add("Content-Type", *content_type);
    Extracted<std::string> boundary = multipart_boundary(request);
    if (boundary) return *boundary;
    Response refusal = std::move(boundary).refusal();
    EXPECT_EQ(refusal.status, 400u);
    return refusal.body;
  };
  const std::string invalid = "Invalid `boundary` for `multipart/form-data` request";
  // The dashes at the front belong to the boundary and must be kept.
  EXPECT_EQ(boundary_of("multipart/form-data; boundary=----x1"), "----x1");
  EXPECT_EQ(boundary_of("multipart/form-data"), invalid);
  EXPECT_EQ(boundary_of("multipart/form-data; boundary="), invalid);
  // A boundary does not count unless the subtype is form-data, and the refusal is the same as for
  // a missing one.
  EXPECT_EQ(boundary_of("multipart/mixed; boundary=x"), invalid);
  EXPECT_EQ(boundary_of(std::nullopt), invalid);
}

}  // namespace
}  // namespace api
