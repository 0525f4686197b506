#pragma once
// Buckets of an object store opened as documents: "s3://BUCKET[/PREFIX]"
// (Amazon S3 and S3-compatible services), "gs://" and "az://". The tree has
// the root, "prefix" nodes one "/" level below a node and "object" nodes whose
// value is the object's text. Opening lists the root level once (one page: it
// only proves the bucket answers); each level is listed on its first request
// and kept, each object read on its first request and kept. A failed listing
// or read is a run diagnostic and is tried again next time.
//
// The package, file by file: this header (the adapter, targets, the request
// layer's pure parts); objstore.cpp (the adapter); requests.cpp (URLs,
// signing, listing pages). It calls the core, vesko-http (the agent, bounded
// bodies, the paging guard), vesko-aws (credentials and SigV4) and vesko-xml
// (the pull reader).

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/adapter.hpp"
#include "adapter/errors.hpp"
#include "vesko-aws/src/credentials.hpp"

namespace vesko::objstore {

struct GcsBackend {
  std::optional<std::string> token;
};
struct S3Backend {
  std::string region;
  std::optional<aws::AwsCredentials> credentials;
  std::optional<std::string> endpoint;
};
struct AzureBackend {
  std::string account;
  std::optional<std::string> sas;
  std::optional<std::string> key;  // decoded bytes
  std::optional<std::string> endpoint;
};

enum class Service : std::uint8_t { Gcs, S3, Azure };

// Where a target points, before any lookup of credentials.
struct Target {
  Service service = Service::S3;
  std::string account;  // az only
  std::string bucket;
  std::string prefix;   // no trailing "/"
  std::optional<std::string_view> options;
};

std::expected<Target, ObjstoreError> parse_target(std::string_view target);
// The value of option KEY: the rest of the first piece "KEY=…". With
// `sas_last` (az targets) "sas" is the last option: it runs to the end of the
// target, so a signature of several parameters stays whole
// ("az://ACCOUNT/CONTAINER?endpoint=URL&sas=sv=…&sig=…"), and no piece after
// it is read as an option. Other schemes read no "sas".
std::optional<std::string> target_option(std::optional<std::string_view> options, std::string_view key,
                                         bool sas_last = true);

struct ListedObject {
  std::string key;
  std::optional<std::int64_t> size;
  std::optional<std::string> updated;
};
struct Listing {
  std::vector<std::string> prefixes;
  std::vector<ListedObject> objects;
};
// One page's entries appended to `into`; the next token, if the page named one.
std::expected<std::optional<std::string>, std::string> parse_s3_page(std::string_view xml, Listing& into);
std::expected<std::optional<std::string>, std::string> parse_azure_page(std::string_view xml, Listing& into);
std::expected<std::optional<std::string>, std::string> parse_gcs_page(std::string_view json, Listing& into);
std::optional<std::int64_t> parse_size(std::string_view text);

std::string uri_encode(std::string_view text);
std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view query);

struct Backend {
  Service service = Service::S3;
  GcsBackend gcs;
  S3Backend s3;
  AzureBackend azure;
};

// The request layer over one bucket.
struct Bucket {
  std::string bucket;
  Backend backend;

  std::string s3_root() const;
  std::string azure_root() const;
  std::string gcs_root() const;
  std::string with_sas(std::string url) const;
  std::string listing_url(std::string_view key, const std::optional<std::string>& token) const;
  std::string object_url(std::string_view key) const;
  // The headers that authenticate a GET of the url (none when anonymous).
  std::vector<std::pair<std::string, std::string>> auth_headers(std::string_view url) const;
  // The body of a GET; what the request carried of credentials goes to
  // `sent_secrets` when it is given.
  std::expected<std::string, std::string> send_request(const std::string& url,
                                                       std::vector<std::string>* sent_secrets = nullptr) const;
  // One level under the key, every page; `first_page_only` for the probe.
  // A repeated token or the page cap fails it: a level is whole or absent,
  // never kept cut short.
  std::expected<Listing, std::string> list_prefix(std::string_view key, bool first_page_only = false) const;
};

// The Azure Shared Key headers of a GET, at a given time (seconds since 1970).
std::vector<std::pair<std::string, std::string>> azure_shared_key(const AzureBackend& azure, std::string_view url,
                                                                  std::int64_t now_secs);
std::string rfc1123_date(std::int64_t secs);

class ObjstoreAdapter final : public AdapterBase<ObjstoreAdapter> {
 public:
  static constexpr std::string_view type_name = "vesko_objstore::ObjstoreAdapter";
  static constexpr bool kChildrenFormTree = true;

  static std::expected<ObjstoreAdapter, ObjstoreError> open(std::string_view target);

  ObjstoreAdapter(ObjstoreAdapter&&) noexcept;
  ObjstoreAdapter& operator=(ObjstoreAdapter&&) noexcept;
  ~ObjstoreAdapter() override;

  std::string locator(NodeId node) const;
  // An object's text, read on first need and kept; the failure's text
  // otherwise, recorded nowhere (the value's read records it).
  std::expected<std::string, std::string> content(NodeId node) const;

  NodeId root() const override { return 0; }
  std::vector<NodeId> children(NodeId node) const override;
  AdapterText name(NodeId node) const override;
  std::optional<NodeId> parent(NodeId node) const override;
  std::vector<AdapterText> traits(NodeId node) const override;
  std::optional<Value> default_value(NodeId node) const override;
  std::optional<Value> metadata(NodeId node, std::string_view key) const override;
  bool walks_for_references() const override { return false; }
  bool defines_references() const override { return false; }

  struct State;

 private:
  explicit ObjstoreAdapter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace vesko::objstore
