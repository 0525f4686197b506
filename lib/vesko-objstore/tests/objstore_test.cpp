/*
 * Checks target parsing, URL building, page parsing and request signing on fixed strings, and the
 * adapter's handling of unknown ids against a loopback server. The parser tests feed whole or
 * damaged pages straight to the page functions and look at both the returned token and the listing
 * filled on the way. Expected URLs, dates and signatures are spelled out in full, so a change in
 * parameter order or encoding shows up at once. Apart from the adapter test, nothing here opens a
 * connection.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "encoding/binary_text.hpp"
#include "vesko-http/tests/loopback_server.hpp"
#include "vesko-objstore/src/objstore.hpp"

namespace vesko::objstore {
namespace {

// Trailing slashes leave the prefix, options after "?" stay out of it, and just the az form has an
// account before its bucket.
TEST(ObjstoreTargets, BucketPrefixAndOptions) {
  struct Case {
    std::string target;
    Service service;
    std::string account, bucket, prefix;
  };
  const std::vector<Case> cases = {
      {"s3://b", Service::S3, "", "b", ""},
      {"s3://b/logs/2024//", Service::S3, "", "b", "logs/2024"},
      {"s3://b/logs?region=eu-west-1", Service::S3, "", "b", "logs"},
      {"gs://bucket/", Service::Gcs, "", "bucket", ""},
      {"az://acct/cont/p/q", Service::Azure, "acct", "cont", "p/q"},
  };
  for (const Case& c : cases) {
    auto t = parse_target(c.target);
    ASSERT_TRUE(t) << c.target;
    EXPECT_EQ(t->service, c.service) << c.target;
    EXPECT_EQ(t->account, c.account) << c.target;
    EXPECT_EQ(t->bucket, c.bucket) << c.target;
    EXPECT_EQ(t->prefix, c.prefix) << c.target;
  }
  // Each target lacks a required part, has an unknown scheme, or carries something with no place
  // in a target: user information, a port or a fragment. All of them must answer with the usage
  // text.
  for (const char* bad : {"s3://", "s3:/", "s3:///x", "az://acct", "az:///c", "az://acct/", "ftp://b", "gs://?x=1",
                          "s3://KEY:pw@b", "s3://b:443/x", "az://a@b/c", "gs://b#x"}) {
    auto t = parse_target(bad);
    ASSERT_FALSE(t) << bad;
    EXPECT_NE(t.error().display().find("(expected gs://BUCKET[/PREFIX]"), std::string::npos);
  }
  // A signature in a malformed target is not shown.
  auto hidden = parse_target("az://acct?sas=sv=1&sig=SECRET");
  // This target fails because the container is missing, and the message must not repeat the
  // signature while saying so.
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error().display().find("SECRET"), std::string::npos);
  auto password = parse_target("s3://KEY:pw-three@b");
  ASSERT_FALSE(password);
  EXPECT_EQ(password.error().display().find("pw-three"), std::string::npos);
}

TEST(ObjstoreTargets, OptionsFirstPieceWinsButSasRunsToTheEnd) {
  // "region" appears twice and the first value wins. "sas" swallows the rest of the string, since
  // a signature contains "&" itself, and its %2B must stay encoded.
  const std::string_view options = "region=eu&anon&region=us&endpoint=&sas=sv=2020&ss=b&sig=a%2Bb";
  EXPECT_EQ(target_option(options, "region"), "eu");
  EXPECT_EQ(target_option(options, "anon"), std::nullopt);  // a bare word sets nothing
  // An option set to nothing is an empty string, distinct from nullopt for an absent one.
  EXPECT_EQ(target_option(options, "endpoint"), "");
  EXPECT_EQ(target_option(options, "sas"), "sv=2020&ss=b&sig=a%2Bb");
  EXPECT_EQ(target_option(std::nullopt, "region"), std::nullopt);
  EXPECT_EQ(target_option("anon=", "anon"), "");
  // Pieces after "sas=" belong to the signature.
  EXPECT_EQ(target_option("sas=sv=1&endpoint=http://127.0.0.1:1", "endpoint"), std::nullopt);
  // An endpoint ahead of "sas=" is still found; the second one is part of the signature.
  EXPECT_EQ(target_option("endpoint=e&sas=sv=1&endpoint=x", "endpoint"), "e");
  // Only az targets take a signature: elsewhere "sas=" is a piece like any other.
  EXPECT_EQ(target_option("sas=sv=1&region=eu", "region", false), "eu");
  EXPECT_EQ(target_option("sas=sv=1&region=eu", "sas", false), "sv=1");
}

TEST(ObjstoreEncoding, UriEncodePercentDecodeQueryPairs) {
  // The two bytes of the accented letter are encoded one by one, while "~" is unreserved and
  // stays.
  EXPECT_EQ(uri_encode("a b/c\xC3\xA9~"), "a%20b%2Fc%C3%A9~");
  // Escapes work in either case; the malformed "%zz" and the truncated "%4" are left as they are.
  EXPECT_EQ(encoding::percent_decode("a%2fb%2Fc%zz%4"), "a/b/c%zz%4");
  // The doubled "&" adds no pair, the bare "b" gets an empty value, and the byte FF turns into
  // U+FFFD. The result is sorted by name, so "a" comes first although it was written last.
  auto pairs = query_pairs("restype=container&&comp=list&b&a=x%20y%FF");
  ASSERT_EQ(pairs.size(), 4u);
  EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>{"a", "x y\xEF\xBF\xBD"}));
  EXPECT_EQ(pairs[1].first, "b");
  EXPECT_EQ(pairs[2].first, "comp");
  EXPECT_EQ(pairs[3].first, "restype");
  // INT64_MAX still fits; the next integer up overflows and gives nullopt.
  for (auto [text, size] : std::vector<std::pair<std::string, std::optional<std::int64_t>>>{
           {"12", 12}, {"+3", 3}, {"-4", -4}, {" 5", std::nullopt}, {"", std::nullopt}, {"1.0", std::nullopt},
           {"9223372036854775807", INT64_MAX}, {"9223372036854775808", std::nullopt}}) {
    EXPECT_EQ(parse_size(text), size) << text;
  }
}

TEST(ObjstorePages, S3DropsFolderMarkersAndTrimsPrefixes) {
  Listing listing;
  // Entity, decimal and hexadecimal references meet in one key, which must arrive unsplit. Of the
  // three <Contents> the one ending in "/" is dropped, leaving two objects.
  auto token = parse_s3_page(
      "<?xml version=\"1.0\"?><ListBucketResult><Name>b</Name><Prefix>p/</Prefix>"
      "<Contents><Key>p/a&amp;b&#233;&#x1F600;.json</Key><Size>12</Size><LastModified>2024-01-02T03:04:05Z</LastModified></Contents>"
      "<Contents><Key>p/dir/</Key><Size>0</Size></Contents>"
      "<Contents><Key>p/odd</Key><Size>big</Size></Contents>"
      "<CommonPrefixes><Prefix>p/logs//</Prefix></CommonPrefixes>"
      "<NextContinuationToken>t+1</NextContinuationToken></ListBucketResult>",
      listing);
  ASSERT_TRUE(token);
  EXPECT_EQ(*token, "t+1");
  ASSERT_EQ(listing.objects.size(), 2u);
  EXPECT_EQ(listing.objects[0].key, "p/a&b\xC3\xA9\xF0\x9F\x98\x80.json");
  EXPECT_EQ(listing.objects[0].size, 12);
  EXPECT_EQ(listing.objects[0].updated, "2024-01-02T03:04:05Z");
  EXPECT_EQ(listing.objects[1].key, "p/odd");
  // An unreadable size does not cost the object its place in the listing.
  EXPECT_EQ(listing.objects[1].size, std::nullopt);
  EXPECT_EQ(listing.prefixes, std::vector<std::string>{"p/logs"});
  Listing bad;
  // Mismatched tags must fail with the prefix that marks a listing error.
  auto failed = parse_s3_page("<a><b></a>", bad);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("listing: ")) << failed.error();
}

TEST(ObjstorePages, APageCutShortIsNoListing) {
  struct Cut {
    // All three parsers share this signature, so one table can drive them.
    std::expected<std::optional<std::string>, std::string> (*parse)(std::string_view, Listing&);
    std::string_view body;
  };
  // Some pages break off inside an element or an object, one of them right after a complete entry.
  // The <IsTruncated>true page is well formed but names no token, so it too must fail instead of
  // ending the listing early.
  const Cut cuts[] = {
      {parse_s3_page, "<ListBucketResult>"},
      {parse_s3_page, "<ListBucketResult><Contents><Key>a.json"},
      {parse_s3_page, "<ListBucketResult><Contents><Key>a.json</Key></Contents>"},
      {parse_s3_page, "<?xml version=\"1.0\"?><ListBucketResult><IsTruncated>true</IsTruncated></ListBucketResult>"},
      {parse_azure_page, "<EnumerationResults><Blobs><Blob><Name>a"},
      {parse_azure_page, "<EnumerationResults>"},
      {parse_gcs_page, R"({"items":[{"name":"a.json"})"},
  };
  for (const Cut& c : cuts) {
    Listing listing;
    auto page = c.parse(c.body, listing);
    ASSERT_FALSE(page) << c.body;
    EXPECT_TRUE(page.error().starts_with("listing")) << page.error();
  }
  // Whole pages that list nothing are an empty level.
  for (std::string_view whole : {"<ListBucketResult></ListBucketResult>", "<ListBucketResult/>",
                                 "<ListBucketResult><IsTruncated>false</IsTruncated></ListBucketResult>"}) {
    Listing listing;
    auto page = parse_s3_page(whole, listing);
    ASSERT_TRUE(page) << whole << ": " << page.error();
    EXPECT_TRUE(listing.objects.empty() && listing.prefixes.empty());
  }
}

TEST(ObjstorePages, AzureKeepsFolderNamesAndEndsOnAnEmptyMarker) {
  // The last page may have a self-closing marker, an empty one or none; each must give nullopt.
  for (const char* end : {"<NextMarker />", "<NextMarker></NextMarker>", ""}) {
    Listing listing;
    std::string xml = std::string("<EnumerationResults><Blobs><Blob><Name>dir/</Name><Properties>"
                                  "<Content-Length>7</Content-Length><Last-Modified>Sun, 06 Nov 1994 08:49:37 GMT"
                                  "</Last-Modified></Properties></Blob><BlobPrefix><Name>sub/</Name></BlobPrefix>"
                                  "</Blobs>") + end + "</EnumerationResults>";
    auto marker = parse_azure_page(xml, listing);
    ASSERT_TRUE(marker) << marker.error();
    EXPECT_EQ(*marker, std::nullopt);
    ASSERT_EQ(listing.objects.size(), 1u);
    // Unlike the S3 parser, this one keeps a name ending in "/" as an object, while the
    // <BlobPrefix> name loses its slash.
    EXPECT_EQ(listing.objects[0].key, "dir/");
    EXPECT_EQ(listing.objects[0].size, 7);
    EXPECT_EQ(listing.prefixes, std::vector<std::string>{"sub"});
  }
  Listing listing;
  // The root name <E> is accepted, as the Azure parser refuses no root but <Error>.
  auto marker = parse_azure_page("<E><NextMarker>m2</NextMarker></E>", listing);
  ASSERT_TRUE(marker);
  EXPECT_EQ(*marker, "m2");
}

TEST(ObjstorePages, GcsSizesMustBeStringsAndErrorsFail) {
  Listing listing;
  // The page mixes good entries with a numeric prefix, a numeric size, a folder marker and an item
  // without a name. Only "x" and "y" survive as objects, the latter without a size.
  auto token = parse_gcs_page(
      R"({"prefixes":["a/","b//",3],"items":[{"name":"x","size":"5","updated":"u"},{"name":"y","size":5},)"
      R"({"name":"d/"},{"size":"1"}],"nextPageToken":"n"})",
      listing);
  ASSERT_TRUE(token);
  EXPECT_EQ(*token, "n");
  EXPECT_EQ(listing.prefixes, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(listing.objects.size(), 2u);
  EXPECT_EQ(listing.objects[0].size, 5);
  EXPECT_EQ(listing.objects[0].updated, "u");
  EXPECT_EQ(listing.objects[1].size, std::nullopt);
  auto failed = parse_gcs_page(R"({"error":{"message":"denied"}})", listing);
  ASSERT_FALSE(failed);
  // The service's message is returned bare, with no "listing: " before it.
  EXPECT_EQ(failed.error(), "denied");
  EXPECT_TRUE(parse_gcs_page("nope", listing).error().starts_with("listing: "));
}

TEST(ObjstoreUrls, ListingAndObjectUrlsPerService) {
  Bucket s3;
  s3.bucket = "b";
  s3.backend.service = Service::S3;
  s3.backend.s3.region = "us-east-1";
  // At the root the prefix is present but empty, and us-east-1 has no region in its host name.
  EXPECT_EQ(s3.listing_url("", std::nullopt), "https://b.s3.amazonaws.com/?list-type=2&delimiter=/&prefix=");
  s3.backend.s3.region = "eu-west-1";
  EXPECT_EQ(s3.listing_url("a/b", std::string("t/+")),
            "https://b.s3.eu-west-1.amazonaws.com/?list-type=2&delimiter=/&prefix=a%2Fb%2F&continuation-token=t%2F%2B");
  // With an endpoint set the bucket moves from the host name into the path, and the region no
  // longer matters to the URL.
  s3.backend.s3.endpoint = "http://127.0.0.1:9";
  EXPECT_EQ(s3.object_url("a b/c"), "http://127.0.0.1:9/b/a%20b/c");
  Bucket gcs;
  gcs.bucket = "g";
  gcs.backend.service = Service::Gcs;
  // The slash inside the key is encoded for this service, whereas the S3 URL above keeps it.
  EXPECT_EQ(gcs.object_url("a b/c"), "https://storage.googleapis.com/storage/v1/b/g/o/a%20b%2Fc?alt=media");
  Bucket az;
  az.bucket = "c";
  az.backend.service = Service::Azure;
  az.backend.azure.account = "acct";
  az.backend.azure.sas = "sv=1&sig=x";
  // The same signature follows "&" in the listing URL and "?" in the object URL.
  EXPECT_EQ(az.listing_url("", std::nullopt),
            "https://acct.blob.core.windows.net/c?restype=container&comp=list&delimiter=/&prefix=&sv=1&sig=x");
  EXPECT_EQ(az.object_url("k"), "https://acct.blob.core.windows.net/c/k?sv=1&sig=x");
}

TEST(ObjstoreAzure, DatesAndSharedKeyResourceOrder) {
  // 784111777 is day 9075 plus 31777 seconds: 9075 % 7 is 3, "Sun", and the rest is 8 h 49 min 37
  // s.
  EXPECT_EQ(rfc1123_date(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(rfc1123_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  // A leap day in a year divisible by 400 exercises the century terms of the date arithmetic.
  EXPECT_EQ(rfc1123_date(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
  AzureBackend az;
  az.account = "acct";
  az.key = std::string("key-bytes");
  // The query has "restype" first, so the expected signature holds only if the pairs are sorted
  // before signing.
  auto headers = azure_shared_key(az, "http://127.0.0.1:1/acct/c?restype=container&comp=list", 784111777);
  ASSERT_EQ(headers.size(), 3u);
  EXPECT_EQ(headers[0].second, "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(headers[1].second, "2020-10-02");
  // Python's hmac over the string to sign, "comp" before "restype".
  EXPECT_EQ(headers[2].second, "SharedKey acct:Ue8R/0mtUdr7Brf395hB2Lb6pyMcceJLtSSngRcV1FU=");
}

TEST(ObjstoreAdapter, IdsThatNameNoNodeAnswerNothing) {
  http::test::LoopbackServer server([](const http::test::Seen& seen) {
    http::test::Reply r;
    // Requests other than a listing get the default reply, with no body set here.
    if (seen.target.find("list-type=2") == std::string::npos) return r;
    r.body = "<ListBucketResult><Contents><Key>a.txt</Key><Size>1</Size></Contents></ListBucketResult>";
    return r;
  });
  // The endpoint option points the adapter at the loopback server, and "anon=1" is set alongside
  // it.
  auto bucket = ObjstoreAdapter::open("s3://b?anon=1&endpoint=" + server.url(""));
  ASSERT_TRUE(bucket) << bucket.error().display();
  ASSERT_EQ(bucket->children(0).size(), 1u);
  // One listed object leaves 2 as the nearest unknown id; the largest possible value guards
  // against an index check that wraps around.
  for (const NodeId id : {NodeId{2}, NodeId{999}, ~NodeId{0}}) {
    EXPECT_TRUE(bucket->children(id).empty());
    EXPECT_FALSE(bucket->name(id));
    EXPECT_EQ(bucket->parent(id), std::nullopt);
    EXPECT_TRUE(bucket->traits(id).empty());
    EXPECT_EQ(bucket->default_value(id), std::nullopt);
    EXPECT_EQ(bucket->metadata(id, "key"), std::nullopt);
    EXPECT_EQ(bucket->locator(id), "/");
  }
  // The probe and the root's listing; nothing asked for the unknown ids.
  EXPECT_EQ(server.log().size(), 2u);
}

}  // namespace
}  // namespace vesko::objstore
