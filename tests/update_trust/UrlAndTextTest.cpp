#include <gtest/gtest.h>

#include <string>

#include "platform/url/UrlComponents.h"
#include "platform/utf8/Utf8.h"

namespace vexilo::platform {
namespace {

using Part = std::optional<std::string>;

struct Split {
  const char* address;
  Part scheme, user, password, host, port, path, query, fragment;
};

TEST(UrlComponents, SplitsWithoutResolving) {
  const std::nullopt_t none = std::nullopt;
  const Split cases[] = {
      {"https://updates.example.com", "https", none, none, "updates.example.com", none, "/", none,
       none},
      {"HTTPS://Host.Example:443/a/b?x=1&y#frag", "https", none, none, "Host.Example", "443",
       "/a/b", "x=1&y", "frag"},
      {"https://user:pass@host/", "https", "user", "pass", "host", none, "/", none, none},
      {"https://@host/", "https", "", none, "host", none, "/", none, none},
      {"https://host/#", "https", none, none, "host", none, "/", none, ""},
      {"https://host/?", "https", none, none, "host", none, "/", "", none},
      {"https://[::1]:8443/x", "https", none, none, "[::1]", "8443", "/x", none, none},
      {"ftp://host/file", "ftp", none, none, "host", none, "/file", none, none},
  };
  for (const Split& c : cases) {
    SCOPED_TRACE(c.address);
    auto parts = urlComponents(c.address);
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->scheme, c.scheme);
    EXPECT_EQ(parts->user, c.user);
    EXPECT_EQ(parts->password, c.password);
    EXPECT_EQ(parts->host, c.host);
    EXPECT_EQ(parts->port, c.port);
    EXPECT_EQ(parts->path, c.path);
    EXPECT_EQ(parts->query, c.query);
    EXPECT_EQ(parts->fragment, c.fragment);
  }
}

TEST(UrlComponents, RefusesRelativeAndMalformedAddresses) {
  for (std::string address :
       {std::string("/path/only"), std::string("host.example/x"), std::string("//host.example/x"),
        std::string(""), std::string("https://host:65536/"), std::string("https://ho st/"),
        std::string("https://host/a\nb"), std::string("https://host/a\0@evil.example/", 29)}) {
    SCOPED_TRACE(address);
    EXPECT_FALSE(urlComponents(address));
  }
}

TEST(UrlComponents, OnlyAnAuthorityNamesAHost) {
  for (const char* address : {"https:/host/p", "https:///host/p", "https:host/p"}) {
    SCOPED_TRACE(address);
    auto parts = urlComponents(address);
    if (parts) {
      EXPECT_EQ(parts->host, std::nullopt);
      EXPECT_EQ(parts->port, std::nullopt);
    }
  }
}

TEST(UriReference, AcceptsAbsoluteAndRelativeReferencesOnly) {
  struct Case {
    const char* text;
    bool reference;
  };
  const Case cases[] = {
      {"https://feed.example.com/appcast.json", true},
      {"HTTP://user:pw@[::1]:8443/a%20b?q=1&r=/x#top", true},
      {"feed.json", true},
      {"./feed.json", true},
      {"/srv/feed.json?x", true},
      {"//host.example/x", true},
      {"https:/host/p", true},
      {"mailto:support@example.com", true},
      {"a/b:c", true},
      {"#only-a-fragment", true},
      {"", true},
      {"not an address", false},
      {"::", false},
      {"1http://host/", false},
      {"x y:z", false},
      {"https://host/%4", false},
      {"https://host/%zz", false},
      {"https://ho st/", false},
      {"https://host:80a/", false},
      {"https://[::1/", false},
      {"https://host/<script>", false},
      {"https://host/a#b#c", false},
      {"feed\\json", false},
      {"фид.json", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isURIReference(c.text), c.reference) << c.text;
  }
}

TEST(Utf8, AcceptsWellFormedTextOnly) {
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
  };
  // Built by push_back: for std::string(n, c) + "..." GCC 12 warns of a copy
  // out of bounds that cannot happen (-Warray-bounds).
  std::string faultAfterMegabyte(1 << 20, 'a');
  faultAfterMegabyte.push_back('\xFF');
  const Case cases[] = {
      {"empty", "", true},
      {"ascii", "schema", true},
      {"nul", std::string("a\0b", 3), true},
      {"cyrillic", "раскладка", true},
      {"fourByte", "\xF0\x9F\x87\xB7\xF0\x9F\x87\xBA", true},
      {"noncharacter", "\xEF\xBF\xBE", true},
      {"loneContinuation", "\x80", false},
      {"truncated", "\xE2\x82", false},
      {"overlong", "\xC0\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"aboveMaximum", "\xF4\x90\x80\x80", false},
      {"latin1", "caf\xE9", false},
      // A fault far into a long text is still found.
      {"faultAfterMegabyte", faultAfterMegabyte, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isValidUtf8(c.bytes), c.valid);
  }
}

}  // namespace
}  // namespace vexilo::platform
