// One link: parsed, every component read, the registered domain found.

#include <curl/curl.h>
#include <uriparser/Uri.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "bench/support/Bench.h"
#include "bench/uri/SuffixLists.h"
#include "include2/Uri"

namespace {

using namespace Quillmark;

// As they stand in newsletters, invoices and people's mail; in lower case where the peers keep case.
std::vector<std::string> const links{
    "http://www.example.com/",
    "https://www.example.org/news/2026/03/spring-offers.html",
    "https://shop.example.com/cart?item=4711&qty=2",
    "https://click.mailer.example.net/ls/click?upn=u001.-2f8qkzvxc7nmlw3r9ty5hgfdsapoiuytrewq&c=19",
    "https://example.co.uk/account/confirm?token=9f86d081884c7d659a2feaa0c55ad015#top",
    "http://img.example.com/pixel.gif?u=1234567890",
    "https://lists.example.org/pipermail/announce/2026-march/000123.html#footer",
    "ftp://ftp.example.org/pub/files/archive.tar.gz",
    "http://user:secret@intranet.example.com:8080/path/to/page?x=1#y",
    "https://a.b.c.d.example.net/",
    "http://192.0.2.80/login.php?next=%2faccount",
    "https://en.example.org/wiki/internet_message_format",
    "https://drive.example.com/file/d/1bxzpq8ar6ykw7td2uv5/view?usp=sharing",
    "https://unsubscribe.example.com/u/?id=aGVsbG8&list=weekly",
    "http://example.net:81",
    "https://www.example.com.au/products/category/sub-category/a-rather-long-product-name-12345",
};

/// A link's scheme, user, password, host, port, path, query and fragment.
using Components = std::array<std::string, 8>;

Components ours(std::string const& text) {
    Uri const uri(text);
    std::string scheme = uri.scheme();
    scheme.pop_back();  // the colon
    return {scheme,
            uri.user(),
            uri.password(),
            uri.hostname(),
            uri.port() != 0 ? std::to_string(uri.port()) : "",
            uri.path(),
            uri.query(),
            uri.fragment()};
}

std::string textOf(UriTextRangeA const& range) {
    return range.first != nullptr ? std::string(range.first, range.afterLast) : std::string();
}

Components uriparsers(std::string const& text) {
    UriUriA uri;
    char const* error = nullptr;
    bench::agree(uriParseSingleUriA(&uri, text.c_str(), &error) == URI_SUCCESS, text);
    std::string const information = textOf(uri.userInfo);
    auto const colon = std::min(information.find(':'), information.size());
    std::string path;
    for (auto const* segment = uri.pathHead; segment != nullptr; segment = segment->next)
        path += '/' + textOf(segment->text);
    Components const parts{textOf(uri.scheme),
                           information.substr(0, colon),
                           information.substr(std::min(colon + 1, information.size())),
                           textOf(uri.hostText),
                           textOf(uri.portText),
                           path,
                           textOf(uri.query),
                           textOf(uri.fragment)};
    uriFreeUriMembersA(&uri);
    return parts;
}

constexpr CURLUPart curlParts[] = {CURLUPART_SCHEME, CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_HOST,
                                   CURLUPART_PORT,   CURLUPART_PATH, CURLUPART_QUERY,    CURLUPART_FRAGMENT};

// Parses, and hands over each component that there is.
template <class Use>
void withCurl(std::string const& text, Use use) {
    CURLU* const uri = curl_url();
    curl_url_set(uri, CURLUPART_URL, text.c_str(), 0);
    for (std::size_t i = 0; i < std::size(curlParts); ++i) {
        char* part = nullptr;
        if (curl_url_get(uri, curlParts[i], &part, 0) == CURLUE_OK) use(i, part);
        curl_free(part);
    }
    curl_url_cleanup(uri);
}

Components curls(std::string const& text) {
    Components parts;
    withCurl(text, [&](std::size_t i, char const* part) { parts[i] = part; });
    return parts;
}

Components lowerQuery(Components parts) {
    for (std::size_t const i : {6, 7})
        std::transform(parts[i].begin(), parts[i].end(), parts[i].begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    return parts;
}

// What a daemon asks of a link.
std::size_t readAll(std::string const& text) {
    Uri const uri(text);
    return uri.scheme().size() + uri.user().size() + uri.password().size() + uri.hostname().size() +
           uri.domain().size() + static_cast<std::size_t>(uri.port()) + uri.path().size() +
           uri.query().size() + uri.fragment().size() + uri.pathQueryFragment().size() +
           uri.comparisonString().size();
}

std::size_t splitOnly(std::string const& text) {
    UriUriA uri;
    char const* error = nullptr;
    uriParseSingleUriA(&uri, text.c_str(), &error);
    auto const length = static_cast<std::size_t>(uri.hostText.afterLast - uri.hostText.first);
    uriFreeUriMembersA(&uri);
    return length;
}

std::size_t readAllByCurl(std::string const& text) {
    std::size_t length = 0;
    withCurl(text, [&](std::size_t, char const* part) { length += std::char_traits<char>::length(part); });
    return length;
}

}  // namespace

int main(int argc, char** argv) {
    bench::usePublicSuffixes();
    for (std::string const& link : links) {
        Components const parts = ours(link);
        Components slashed = uriparsers(link);
        bench::agree(parts == lowerQuery(slashed), "uriparser: " + link);
        if (slashed[5].empty()) slashed[5] = "/";  // curl makes it one
        bench::agree(slashed == curls(link), "curl: " + link);
        bench::agree(!Uri(link).domain().empty(), "registered domain: " + link);
    }
    std::string const path = "URI: parse, all components, registered domain";
    auto const inTurn = [&](std::string const& who, auto parse) {
        std::size_t next = 0;
        bench::contestant(path, who, [=]() mutable {
            std::string const& link = links[next];
            next = next + 1 == links.size() ? 0 : next + 1;
            return parse(link);
        });
    };
    inTurn("quillmark", readAll);
    inTurn("uriparser (split only)", splitOnly);
    inTurn("curl", readAllByCurl);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
}
