#pragma once
// The error kinds of the adapter packages. Each package reports its failures
// as one of its own variants: an external service or program failed, the
// target text is malformed, credentials are missing. The display text is what
// reaches the user behind the caller's context line; the debug text is the
// variant name and its payload; the cause is the foreign error that a variant
// wraps, where it wraps one.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vesko {

// An error of the platform (I/O) or of a library that a package drives,
// carried by its own message.
struct ForeignError {
  std::string message;
};

namespace encoding {

// The failure of decoding text by an encoding label.
struct TextDecodeError {
  enum class Kind : std::uint8_t { UnknownLabel, NotUtf8 };
  Kind kind = Kind::UnknownLabel;
  std::string label;         // UnknownLabel: the label as given
  std::uint64_t offset = 0;  // NotUtf8: the byte position of the first invalid byte
  std::uint64_t line = 0;    // NotUtf8: its line, from 1; 0 where not known

  static TextDecodeError unknown_label(std::string label) { return {Kind::UnknownLabel, std::move(label), 0, 0}; }
  static TextDecodeError not_utf8(std::uint64_t offset, std::uint64_t line = 0) {
    return {Kind::NotUtf8, {}, offset, line};
  }
  std::string display() const;
  std::string debug() const;
};

}  // namespace encoding

// How a variant's payload is made up, which decides its display and debug.
enum class PayloadShape : std::uint8_t {
  None,           // no payload
  Text,           // an owned message or target text
  Foreign,        // a ForeignError
  TooLarge,       // { name: text, limit: unsigned 64-bit }
  Decode,         // an encoding::TextDecodeError
  TextAndDecode,  // a text and an encoding::TextDecodeError
  TreeSitter,     // a TreeSitterError, displayed as itself
  Nested,         // another error of this system, kept by its display text
};

struct ErrorVariantSpec {
  std::string_view name;
  std::string_view display;  // "{}" slots take the payload's parts in order
  PayloadShape shape;
  bool cause;  // the payload is exposed as the cause
};

struct ErrorKindSpec {
  std::string_view name;
  std::span<const ErrorVariantSpec> variants;
};

// The body shared by every error kind below.
class PackageError {
 public:
  std::string_view kind_name() const { return spec_->name; }
  std::string_view variant_name() const { return spec_->variants[variant_].name; }
  std::uint8_t variant_index() const { return variant_; }

  std::string display() const;
  std::string debug() const;
  // The wrapped foreign error of a variant that exposes one; null otherwise.
  const ForeignError* cause() const;

 protected:
  struct Payload {
    std::string text;
    ForeignError foreign;
    std::uint64_t number = 0;
    std::optional<encoding::TextDecodeError> decode;
    std::shared_ptr<const PackageError> nested;
  };
  PackageError(const ErrorKindSpec& spec, std::uint8_t variant, Payload payload)
      : spec_(&spec), variant_(variant), payload_(std::move(payload)) {}

 private:
  const ErrorVariantSpec& variant_spec() const { return spec_->variants[variant_]; }

  const ErrorKindSpec* spec_;
  std::uint8_t variant_;
  Payload payload_;
};

// vesko-redis
class RedisError final : public PackageError {
 public:
  enum Variant : std::uint8_t { Api, Target };
  static RedisError api(std::string text);
  static RedisError target(std::string text);
  Variant variant() const { return static_cast<Variant>(variant_index()); }

 private:
  RedisError(std::uint8_t variant, Payload payload);
};

// vesko-arangodb
class ArangoError final : public PackageError {
 public:
  enum Variant : std::uint8_t { Api, Target };
  static ArangoError api(std::string text);
  static ArangoError target(std::string text);
  Variant variant() const { return static_cast<Variant>(variant_index()); }

 private:
  ArangoError(std::uint8_t variant, Payload payload);
};

// vesko-neo4j
class Neo4jAdapterError final : public PackageError {
 public:
  enum Variant : std::uint8_t { Api, Target };
  static Neo4jAdapterError api(std::string text);
  static Neo4jAdapterError target(std::string text);
  Variant variant() const { return static_cast<Variant>(variant_index()); }

 private:
  Neo4jAdapterError(std::uint8_t variant, Payload payload);
};

// vesko-memgraph
class MemgraphError final : public PackageError {
 public:
  enum Variant : std::uint8_t { Api, Target };
  static MemgraphError api(std::string text);
  static MemgraphError target(std::string text);
  Variant variant() const { return static_cast<Variant>(variant_index()); }

 private:
  MemgraphError(std::uint8_t variant, Payload payload);
};

// vesko-falkordb
class FalkorError final : public PackageError {
 public:
  enum Variant : std::uint8_t { Api, Target };
  static FalkorError api(std::string text);
  static FalkorError target(std::string text);
  Variant variant() const { return static_cast<Variant>(variant_index()); }

 private:
  FalkorError(std::uint8_t variant, Payload payload);
};

// vesko-age
class AgeError final : public PackageError {
 public:
  enum Variant : std::uint8_t { Api, Target };
  static AgeError api(std::string text);
  static AgeError target(std::string text);
  Variant variant() const { return static_cast<Variant>(variant_index()); }

 private:
  AgeError(std::uint8_t variant, Payload payload);
};

// vesko-sparql
class SparqlError final : public PackageError {
 public:
  enum Variant : std::uint8_t { Api, Target };
  static SparqlError api(std::string text);
  static SparqlError target(std::string text);
  Variant variant() const { return static_cast<Variant>(variant_index()); }

 private:
  SparqlError(std::uint8_t variant, Payload payload);
};

// vesko-gsheet
class GsheetError final : public PackageError {
 public:
  enum Variant : std::uint8_t { Api, Target };
  static GsheetError api(std::string text);
  static GsheetError target(std::string text);
  Variant variant() const { return static_cast<Variant>(variant_index()); }

 private:
  GsheetError(std::uint8_t variant, Payload payload);
};

// vesko-kafka
class KafkaError final : public PackageError {
 public:
  enum Variant : std::uint8_t { Api, Target };
  static KafkaError api(std::string text);
  static KafkaError target(std::string text);
  Variant variant() const { return static_cast<Variant>(variant_index()); }

 private:
  KafkaError(std::uint8_t variant, Payload payload);
};

// vesko-firestore
class FirestoreError final : public PackageError {
 public:
  enum Variant : std::uint8_t { Api, Target };
  static FirestoreError api(std::string text);
  static FirestoreError target(std::string text);
  Variant variant() const { return static_cast<Variant>(variant_index()); }

 private:
  FirestoreError(std::uint8_t variant, Payload payload);
};

// vesko-datastore
class DatastoreError final : public PackageError {
 public:
  enum Variant : std::uint8_t { Api, Target };
  static DatastoreError api(std::string text);
  static DatastoreError target(std::string text);
  Variant variant() const { return static_cast<Variant>(variant_index()); }

 private:
  DatastoreError(std::uint8_t variant, Payload payload);
};

// vesko-ddlogs
class DdlError final : public PackageError {
 public:
  enum Variant : std::uint8_t { Api, Target };
  static DdlError api(std::string text);
  static DdlError target(std::string text);
  Variant variant() const { return static_cast<Variant>(variant_index()); }

 private:
  DdlError(std::uint8_t variant, Payload payload);
};

// vesko-cflogs
class CflError final : public PackageError {
 public:
  enum Variant : std::uint8_t { Api, Target };
  static CflError api(std::string text);
  static CflError target(std::string text);
  Variant variant() const { return static_cast<Variant>(variant_index()); }

 private:
  CflError(std::uint8_t variant, Payload payload);
};

// vesko-cwlogs
class CwlError final : public PackageError {
 public:
  enum Variant : std::uint8_t { Api, Target };
  static CwlError api(std::string text);
  static CwlError target(std::string text);
  Variant variant() const { return static_cast<Variant>(variant_index()); }

 private:
  CwlError(std::uint8_t variant, Payload payload);
};

// vesko-azlogs
class AzlError final : public PackageError {
 public:
  enum Variant : std::uint8_t { Api, Target };
  static AzlError api(std::string text);
  static AzlError target(std::string text);
  Variant variant() const { return static_cast<Variant>(variant_index()); }

 private:
  AzlError(std::uint8_t variant, Payload payload);
};

// vesko-cosmos
class CosmosError final : public PackageError {
 public:
  enum Variant : std::uint8_t { Api, Target, NoKey };
  static CosmosError api(std::string text);
  static CosmosError target(std::string text);
  static CosmosError no_key();
  Variant variant() const { return static_cast<Variant>(variant_index()); }

 private:
  CosmosError(std::uint8_t variant, Payload payload);
};

// vesko-neptune
class NeptuneError final : public PackageError {
 public:
  enum Variant : std::uint8_t { Api, Target, NoCredentials };
  static NeptuneError api(std::string text);
  static NeptuneError target(std::string text);
  static NeptuneError no_credentials();
  Variant variant() const { return static_cast<Variant>(variant_index()); }

 private:
  NeptuneError(std::uint8_t variant, Payload payload);
};

// vesko-dynamodb
class DynamodbError final : public PackageError {
 public:
  enum Variant : std::uint8_t { Api, Target, NoCredentials };
  static DynamodbError api(std::string text);
  static DynamodbError target(std::string text);
  static DynamodbError no_credentials();
  Variant variant() const { return static_cast<Variant>(variant_index()); }

 private:
  DynamodbError(std::uint8_t variant, Payload payload);
};

// vesko-firebase
class FirebaseError final : public PackageError {
 public:
  enum Variant : std::uint8_t { Http, Api, Target };
  static FirebaseError http(ForeignError error);
  static FirebaseError api(std::string text);
  static FirebaseError target(std::string text);
  Variant variant() const { return static_cast<Variant>(variant_index()); }

 private:
  FirebaseError(std::uint8_t variant, Payload payload);
};

// vesko-github
class GithubError final : public PackageError {
 public:
  enum Variant : std::uint8_t { Gh, Target };
  static GithubError gh(std::string text);
  static GithubError target(std::string text);
  Variant variant() const { return static_cast<Variant>(variant_index()); }

 private:
  GithubError(std::uint8_t variant, Payload payload);
};

// vesko-gitlab
class GitlabError final : public PackageError {
 public:
  enum Variant : std::uint8_t { Glab, Target };
  static GitlabError glab(std::string text);
  static GitlabError target(std::string text);
  Variant variant() const { return static_cast<Variant>(variant_index()); }

 private:
  GitlabError(std::uint8_t variant, Payload payload);
};

// vesko-kubernetes
class KubernetesError final : public PackageError {
 public:
  enum Variant : std::uint8_t { Kubectl, Target };
  static KubernetesError kubectl(std::string text);
  static KubernetesError target(std::string text);
  Variant variant() const { return static_cast<Variant>(variant_index()); }

 private:
  KubernetesError(std::uint8_t variant, Payload payload);
};

// vesko-gcplogs
class GclError final : public PackageError {
 public:
  enum Variant : std::uint8_t { Gcloud, Target };
  static GclError gcloud(std::string text);
  static GclError target(std::string text);
  Variant variant() const { return static_cast<Variant>(variant_index()); }

 private:
  GclError(std::uint8_t variant, Payload payload);
};

// vesko-imap
class ImapError final : public PackageError {
 public:
  enum Variant : std::uint8_t { Curl, Target };
  static ImapError curl(std::string text);
  static ImapError target(std::string text);
  Variant variant() const { return static_cast<Variant>(variant_index()); }

 private:
  ImapError(std::uint8_t variant, Payload payload);
};

// vesko-objstore
class ObjstoreError final : public PackageError {
 public:
  enum Variant : std::uint8_t { Http, Target };
  static ObjstoreError http(std::string text);
  static ObjstoreError target(std::string text);
  Variant variant() const { return static_cast<Variant>(variant_index()); }

 private:
  ObjstoreError(std::uint8_t variant, Payload payload);
};

// vesko-archive
class ArchiveError final : public PackageError {
 public:
  enum Variant : std::uint8_t { Io, Zip, Format, TooLarge, SevenZ, Chm, Rar, RarUnavailable, Undecoded, Name, Ratio };
  static ArchiveError io(ForeignError error);
  static ArchiveError zip(ForeignError error);
  static ArchiveError format();
  static ArchiveError too_large(std::string name, std::uint64_t limit);
  static ArchiveError seven_z(std::string text);
  static ArchiveError chm(std::string text);
  static ArchiveError rar(std::string text);
  static ArchiveError rar_unavailable();
  static ArchiveError undecoded(std::string text);
  static ArchiveError name(encoding::TextDecodeError error);
  // A member whose output passed its floor (64 MiB) and `ratio` times the
  // compressed bytes read so far: a decompression bomb.
  static ArchiveError ratio(std::string name, std::uint64_t ratio);
  Variant variant() const { return static_cast<Variant>(variant_index()); }

 private:
  ArchiveError(std::uint8_t variant, Payload payload);
};

// vesko-maildir
class MaildirError final : public PackageError {
 public:
  enum Variant : std::uint8_t { Io, Format, Source };
  static MaildirError io(ForeignError error);
  static MaildirError format(std::string text);
  static MaildirError source(std::string text, encoding::TextDecodeError error);
  Variant variant() const { return static_cast<Variant>(variant_index()); }

 private:
  MaildirError(std::uint8_t variant, Payload payload);
};

// vesko-postgres
class PostgresError final : public PackageError {
 public:
  enum Variant : std::uint8_t { Postgres, Plan, Runtime };
  static PostgresError postgres(ForeignError error);
  static PostgresError plan(std::string text);
  static PostgresError runtime(ForeignError error);
  Variant variant() const { return static_cast<Variant>(variant_index()); }

 private:
  PostgresError(std::uint8_t variant, Payload payload);
};

// vesko-sqlite
class SqliteError final : public PackageError {
 public:
  enum Variant : std::uint8_t { Sqlite, Plan };
  static SqliteError sqlite(ForeignError error);
  static SqliteError plan(std::string text);
  Variant variant() const { return static_cast<Variant>(variant_index()); }

 private:
  SqliteError(std::uint8_t variant, Payload payload);
};

// vesko-serve
class ServeError final : public PackageError {
 public:
  enum Variant : std::uint8_t { Io, Protocol };
  static ServeError io(ForeignError error);
  static ServeError protocol(std::string text);
  Variant variant() const { return static_cast<Variant>(variant_index()); }

 private:
  ServeError(std::uint8_t variant, Payload payload);
};

// vesko-git
class GitError final : public PackageError {
 public:
  enum Variant : std::uint8_t { Git, Spawn };
  static GitError git(std::string text);
  static GitError spawn(ForeignError error);
  Variant variant() const { return static_cast<Variant>(variant_index()); }

 private:
  GitError(std::uint8_t variant, Payload payload);
};

// vesko-ldap
class LdapError final : public PackageError {
 public:
  enum Variant : std::uint8_t { Ldap, Bind, Target };
  static LdapError ldap(ForeignError error);
  static LdapError bind(std::string text);
  static LdapError target(std::string text);
  Variant variant() const { return static_cast<Variant>(variant_index()); }

 private:
  LdapError(std::uint8_t variant, Payload payload);
};

// vesko-tree-sitter
class TreeSitterError final : public PackageError {
 public:
  enum Variant : std::uint8_t { Io, Language, Encoding, Parse };
  static TreeSitterError io(ForeignError error);
  static TreeSitterError language(std::string text);
  static TreeSitterError encoding(std::string text);
  static TreeSitterError parse();
  Variant variant() const { return static_cast<Variant>(variant_index()); }

 private:
  TreeSitterError(std::uint8_t variant, Payload payload);
};

// vesko-code
class CodeError final : public PackageError {
 public:
  enum Variant : std::uint8_t { Io, Language, Backend, Encoding };
  static CodeError io(ForeignError error);
  static CodeError language(std::string text);
  static CodeError backend(TreeSitterError error);
  static CodeError encoding(std::string text);
  Variant variant() const { return static_cast<Variant>(variant_index()); }

 private:
  CodeError(std::uint8_t variant, Payload payload);
};

// vesko-pdf
class PdfError final : public PackageError {
 public:
  enum Variant : std::uint8_t { Parse };
  static PdfError parse(ForeignError error);
  Variant variant() const { return static_cast<Variant>(variant_index()); }

 private:
  PdfError(std::uint8_t variant, Payload payload);
};

// vesko-text-pdf
class PdfTextError final : public PackageError {
 public:
  enum Variant : std::uint8_t { Parse };
  static PdfTextError parse(ForeignError error);
  Variant variant() const { return static_cast<Variant>(variant_index()); }

 private:
  PdfTextError(std::uint8_t variant, Payload payload);
};

// vesko-text-djvu
class DjvuTextError final : public PackageError {
 public:
  enum Variant : std::uint8_t { Io, Parse };
  static DjvuTextError io(ForeignError error);
  static DjvuTextError parse(std::string text);
  Variant variant() const { return static_cast<Variant>(variant_index()); }

 private:
  DjvuTextError(std::uint8_t variant, Payload payload);
};

// vesko-text-ofd
class OfdTextError final : public PackageError {
 public:
  enum Variant : std::uint8_t { Zip, Malformed };
  static OfdTextError zip(ForeignError error);
  static OfdTextError malformed(std::string text);
  Variant variant() const { return static_cast<Variant>(variant_index()); }

 private:
  OfdTextError(std::uint8_t variant, Payload payload);
};

// vesko-pelta
class PeltaAdapterError final : public PackageError {
 public:
  enum Variant : std::uint8_t { Pelta, NotADocument };
  static PeltaAdapterError pelta(ForeignError error);
  static PeltaAdapterError not_a_document();
  Variant variant() const { return static_cast<Variant>(variant_index()); }

 private:
  PeltaAdapterError(std::uint8_t variant, Payload payload);
};

// vesko-text-koine
class KoineError final : public PackageError {
 public:
  enum Variant : std::uint8_t { Pelta, NotADocument, Io, UnknownFormat };
  static KoineError pelta(ForeignError error);
  static KoineError not_a_document();
  static KoineError io(ForeignError error);
  static KoineError unknown_format(std::string text);
  Variant variant() const { return static_cast<Variant>(variant_index()); }

 private:
  KoineError(std::uint8_t variant, Payload payload);
};

// vesko-xlsx
class XlsxError final : public PackageError {
 public:
  enum Variant : std::uint8_t { Workbook, OpenDocument };
  static XlsxError workbook(std::string text);
  // An OpenDocument spreadsheet's failure, which its own name leads.
  static XlsxError open_document(std::string text);
  Variant variant() const { return static_cast<Variant>(variant_index()); }

 private:
  XlsxError(std::uint8_t variant, Payload payload);
};
}  // namespace vesko
