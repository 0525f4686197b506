// The dispatcher: the rules in a fixed order, the first that matches final.
// Routes whose readers are not in this build refuse by name before anything
// is read, and never show the source text itself.

#include <array>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "encoding/quote.hpp"
#include "encoding/utf8.hpp"
#include "error/error.hpp"
#include "platform/regular_file.hpp"
#include "reflect/tree.hpp"
#include "target/target.hpp"
#include "vesko-archive/src/archive.hpp"
#include "vesko-cbor/src/cbor_document.hpp"
#include "vesko-code/src/code_model.hpp"
#include "vesko-compose/src/compose_adapter.hpp"
#include "vesko-fs/src/fs_adapter.hpp"
#include "vesko-git/src/git_adapter.hpp"
#include "vesko-github/src/github_adapter.hpp"
#include "vesko-gitlab/src/gitlab_adapter.hpp"
#include "vesko-imap/src/imap_adapter.hpp"
#include "vesko-ldap/src/ldap_adapter.hpp"
#include "vesko-json/src/json_lines_pieces.hpp"
#include "vesko-lines/src/lines_adapter.hpp"
#include "vesko-open/src/prose.hpp"
#include "vesko-maildir/src/maildir_adapter.hpp"
#include "vesko-open/src/finish.hpp"
#include "vesko-open/src/tree_room.hpp"
#include "vesko-open/src/kinds.hpp"
#include "vesko-open/src/koine_route.hpp"
#include "vesko-pdf/src/pdf_adapter.hpp"
#include "vesko-pelta/src/pelta_adapter.hpp"
#include "vesko-azlogs/src/azlogs.hpp"
#include "vesko-cflogs/src/cflogs.hpp"
#include "vesko-cwlogs/src/cwlogs.hpp"
#include "vesko-ddlogs/src/ddlogs.hpp"
#include "vesko-cosmos/src/cosmos.hpp"
#include "vesko-datastore/src/datastore.hpp"
#include "vesko-firestore/src/firestore.hpp"
#include "vesko-firebase/src/firebase.hpp"
#include "vesko-dynamodb/src/dynamodb.hpp"
#include "vesko-gcplogs/src/gcplogs.hpp"
#include "vesko-gsheet/src/gsheet_adapter.hpp"
#include "vesko-sparql/src/sparql.hpp"
#include "vesko-neo4j/src/neo4j.hpp"
#include "vesko-memgraph/src/memgraph.hpp"
#include "vesko-neptune/src/neptune.hpp"
#include "vesko-falkordb/src/falkordb.hpp"
#include "vesko-arangodb/src/arangodb.hpp"
#include "vesko-age/src/age.hpp"
#include "vesko-objstore/src/objstore.hpp"
#include "vesko-postgres/src/postgres_adapter.hpp"
#include "vesko-kafka/src/kafka_adapter.hpp"
#include "vesko-kubernetes/src/kubernetes_adapter.hpp"
#include "vesko-redis/src/redis_adapter.hpp"
#include "vesko-serve/src/serve_adapter.hpp"
#include "vesko-relational/src/relational.hpp"
#include "vesko-sqlite/src/sqlite_adapter.hpp"
#include "vesko-tesk/src/tesk_adapter.hpp"
#include "vesko-tree-sitter/src/syntax_tree.hpp"
#include "vesko-text/src/conllu.hpp"
#include "vesko-text/src/text_model.hpp"
#include "vesko-web/src/db/db_adapters.hpp"
#include "vesko-web/src/memory/memory_adapter.hpp"
#include "vesko-xlsx/src/xlsx_document.hpp"

namespace vesko::open {

namespace {

OpenError not_yet(std::string what) { return OpenError::message(VeskoError::unsupported(std::move(what)).to_string()); }

std::unexpected<OpenError> refuse_opening(std::string what) { return std::unexpected(not_yet("opening " + what)); }

bool is_directory(std::string_view path) {
  const std::string name(path);
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// JSON, and when that fails JSON Lines over the same text; the JSON error is
// the one reported. The documents copy what they keep, so the text goes when
// the open returns rather than living as long as the document.
// A mapped text goes with the open the same way.
OpenResult<OpenedSource> json_then_lines(std::string_view text, bool json2) {
  auto doc = json::JsonAdapter::parse_with(text, json2);
  if (doc) return finish(std::move(*doc));
  auto lines = json::JsonAdapter::parse_lines_with(text, json2);
  if (lines) return finish(std::move(*lines));
  return std::unexpected(OpenError::context("parsing JSON", doc.error().to_string()));
}

OpenResult<OpenedSource> json_lines(std::string_view text, bool json2, std::shared_ptr<const void> lender = nullptr,
                                    bool mapped = false) {
  // A big text its owner keeps is read a piece of lines at a time.
  if (!json2) {
    if (auto pieces = json::JsonLinesPieces::read(text, std::move(lender), mapped)) {
      if (!*pieces) return std::unexpected(OpenError::context("parsing JSONL", pieces->error().to_string()));
      return finish(std::move(**pieces));
    }
  }
  auto doc = json::JsonAdapter::parse_lines_with(text, json2);
  if (!doc) return std::unexpected(OpenError::context("parsing JSONL", doc.error().to_string()));
  return finish(std::move(*doc));
}

// A file's name without its directory and last extension, as a mount names
// the file: the name of the one table a CSV file is.
std::string file_stem(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.find_last_of("/!");
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(last);
  return std::string(last.substr(0, dot));
}

// A file's reading that failed on its text, under the line naming the file,
// as `load` names it.
OpenResult<OpenedSource> named(std::string_view path, OpenResult<OpenedSource> opened) {
  if (opened || is_standard_input(path)) return opened;
  // A file that did not read names itself already.
  const std::string line = "reading " + shown(path);
  if (opened.error().os_error() != 0 || opened.error().chain().front().starts_with(line)) return opened;
  return std::unexpected(std::move(opened.error()).under(line));
}

OpenResult<OpenedSource> yaml(std::string_view text, bool json2) {
  auto doc = json::JsonAdapter::from_yaml(text, json2);
  if (!doc) return std::unexpected(OpenError::context("parsing YAML", doc.error().to_string()));
  return finish(std::move(*doc));
}

// A YAML file read as it is parsed, its text never held whole (the
// document keeps none of it); none where it is read whole after all: a
// label or a byte order mark chooses its decoding, or its document needs
// the whole text.
std::optional<OpenResult<OpenedSource>> streamed_yaml(std::string_view path, OpenContext& context) {
  auto stream = Utf8FileStream::open(path, context);
  if (!stream) return std::unexpected(std::move(stream.error()));
  if (!*stream) return std::nullopt;
  const std::shared_ptr<Utf8FileStream> from = *stream;
  const json::TextPieces pieces = [from](char* into, std::size_t room) -> std::optional<std::size_t> {
    auto got = from->read(into, room);
    if (!got) return std::nullopt;
    return *got;
  };
  auto doc = json::JsonAdapter::from_yaml_pieces(pieces, static_cast<std::size_t>(from->size()));
  // A failure to read or decode comes first, as a whole read meets it first.
  if (auto rest = from->finish(); !rest) return std::unexpected(std::move(rest.error()));
  if (!doc) return std::nullopt;
  if (!*doc) return std::unexpected(OpenError::context("parsing YAML", doc->error().to_string()));
  return finish(std::move(**doc));
}

OpenResult<OpenedSource> toml(std::string_view text, bool json2, std::shared_ptr<const void> owner = nullptr) {
  auto doc = json::JsonAdapter::from_toml(text, json2, std::move(owner));
  if (!doc) return std::unexpected(OpenError::context("parsing TOML", doc.error().to_string()));
  return finish(std::move(*doc));
}

OpenResult<OpenedSource> cbor(std::string_view path, bool json2) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto doc = cbor::CborAdapter::from_bytes(*bytes, json2);
  if (!doc) return std::unexpected(OpenError::context("parsing CBOR", doc.error().to_string()));
  return finish(std::move(*doc));
}

OpenResult<OpenedSource> markdown(std::string_view text) {
  auto doc = html::HtmlAdapter::parse_markdown(text);
  if (!doc) return std::unexpected(OpenError::message(doc.error().display()));
  return finish(std::move(*doc));
}

// Rule 3: the text as a flat document of its lines.
// The text of the one file a single compressed file (`sys.log.gz`) holds,
// read through its compression as `open` reads it; none for a file in no
// such compression. A compressed tar is refused by name: it holds files,
// not lines.
std::optional<OpenResult<std::string>> compressed_text(const std::string& path, const OpenContext& context) {
  if (is_standard_input(path)) return std::nullopt;
  const auto detected = archive::detect(path);
  if (!detected || detected->format != archive::Format::Tar || detected->compression == archive::TarCompression::Plain) {
    return std::nullopt;
  }
  auto options = reader_options(context);
  if (!options) return std::unexpected(std::move(options.error()));
  auto box = archive::open(path, *options, archive::Limits{});
  if (!box) return std::unexpected(unreadable_or(OpenError::context("reading " + shown(path), box.error().display()), path));
  const std::vector<NodeId> kids = box->children(box->root());
  const std::string single = archive::single_member_name(path);
  if (kids.size() != 1 || !box->name(kids[0]).is(single) || !box->children(kids[0]).empty()) {
    return std::unexpected(OpenError::message(shown(path) + ": a compressed tar archive reads as an archive of its files "
                                              "\xE2\x80\x94 " + shown(path)));
  }
  if (auto unread = box->unread_reason(kids[0])) {
    // The archive's warning, less what it says of a member's value.
    constexpr std::string_view kUnread = " not read, its value is null: ";
    const std::size_t at = unread->find(kUnread);
    const std::string why = at == std::string::npos ? *unread : unread->substr(at + kUnread.size());
    return std::unexpected(OpenError::message("reading " + shown(path) + ": " + single + " does not decompress whole: " + why));
  }
  auto value = box->default_value(kids[0]);
  if (!value || !value->is_text()) return std::string();
  return std::string(value->text());
}

OpenResult<OpenedSource> open_lines(std::string_view rest, OpenContext& context) {
  auto path = parse_reader_options(rest, context);
  if (!path) return std::unexpected(std::move(path.error()));
  if (auto unpacked = compressed_text(*path, context)) {
    if (!*unpacked) return std::unexpected(std::move(unpacked->error()));
    return finish(lines::LinesAdapter::from_text(std::move(**unpacked)));
  }
  auto held = map_input(*path, context);
  if (!held) return std::unexpected(std::move(held.error()));
  if (*held) return finish(lines::LinesAdapter::from_held((*held)->text, std::move((*held)->owner), true));
  auto text = read_input(*path, context);
  if (!text) return std::unexpected(std::move(text.error()));
  return finish(lines::LinesAdapter::from_text(std::move(*text)));
}

// A path that is not there (or cannot be looked up) is the system's error
// naming it, as on the path road, before a reader says what it expected.
std::optional<OpenError> missing_path(std::string_view path) {
  struct stat st {};
  if (::stat(std::string(path).c_str(), &st) == 0) return std::nullopt;
  return OpenError::os("reading " + shown(path), errno, std::string(path));
}

// A Maildir folder or an mbox file; the open's encoding= wins over the
// charset each message declares.
OpenResult<OpenedSource> open_mailbox(std::string_view rest, OpenContext& context) {
  auto path = parse_reader_options(rest, context);
  if (!path) return std::unexpected(std::move(path.error()));
  source::DecodeOptions decoding;
  decoding.declared = context.encoding;
  decoding.sniffer = maildir::mail_sniffer();
  if (auto missing = missing_path(*path)) return std::unexpected(std::move(*missing));
  // A mailbox, or the cur/ or new/ of a folder, that cannot be read fails as
  // any file that cannot be read does: by its path and the system's reason,
  // never as a folder that is no Maildir.
  if (auto listable = check_listable(*path); !listable) return std::unexpected(std::move(listable.error()));
  if (::faccessat(AT_FDCWD, path->c_str(), R_OK, AT_EACCESS) != 0 && errno == EACCES) {
    return std::unexpected(OpenError::os("reading " + shown(*path), EACCES, std::string(*path)));
  }
  for (const std::string& folder : {*path + "/cur", *path + "/new"}) {
    // A link there is no folder of the Maildir's own: the reader passes it by.
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (auto listable = check_listable(folder); !listable) return std::unexpected(std::move(listable.error()));
  }
  auto box = maildir::MaildirAdapter::open(*path, decoding);
  if (!box) return std::unexpected(unreadable_or(OpenError::context("opening mailbox", box.error().display()), *path));
  return finish(std::move(*box));
}

// An IMAP server; the target keeps its own form, less an encoding= option.
OpenResult<OpenedSource> open_imap(std::string_view text, OpenContext& context) {
  auto target = parse_reader_options(text, context);
  if (!target) return std::unexpected(std::move(target.error()));
  source::DecodeOptions decoding;
  decoding.declared = context.encoding;
  decoding.sniffer = maildir::mail_sniffer();
  auto box = imap::ImapAdapter::open(*target, std::move(decoding));
  if (!box) return std::unexpected(OpenError::context("connecting to IMAP", box.error().display()));
  return finish(std::move(*box));
}

// "scheme://…", as a URL of a page or a server begins.
bool names_url(std::string_view text) {
  const std::size_t sep = text.find("://");
  if (sep == 0 || sep == std::string_view::npos) return false;
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(text.front())) return false;
  for (char c : text.substr(1, sep - 1))
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  return true;
}

// A web site: a site database on a PostgreSQL server, a folder or an archive
// of saved pages, or a site database file, after the options base= and
// encoding= (cut at the first "?"; the database stores carry their own base).
OpenResult<OpenedSource> open_web(std::string_view rest, OpenContext& context) {
  const std::size_t q = rest.find('?');
  const std::string path(rest.substr(0, q));
  std::string base;
  if (q != std::string_view::npos) {
    std::string_view items = rest.substr(q + 1);
    while (true) {
      const std::size_t amp = items.find('&');
      const std::string_view item = items.substr(0, amp);
      const std::size_t eq = item.find('=');
      const std::string_view key = item.substr(0, eq);
      const std::string_view value = eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
      if (eq != std::string_view::npos && key == "base") {
        base = std::string(value);
      } else if (eq != std::string_view::npos && key == "encoding") {
        if (!source::encoding_for_label(value)) {
          return std::unexpected(OpenError::message("unknown encoding label " + debug_quote(value)));
        }
        context.set_encoding(value);
      } else {
        return std::unexpected(OpenError::message("unknown web option " + debug_quote(target::redact_target(item)) +
                                                  " \xE2\x80\x94 supported: base=, encoding="));
      }
      if (amp == std::string_view::npos) break;
      items.remove_prefix(amp + 1);
    }
  }
  if (path.starts_with("postgres://") || path.starts_with("postgresql://")) {
    auto store = web::db::PostgresStore::open(path);
    if (!store) return std::unexpected(OpenError::message("opening the site store: " + store.error()));
    return finish(web::db::PostgresAdapter(std::move(*store)));
  }
  const bool folder = is_directory(path);
  if (folder || is_archive_file(path)) {
    auto decoding = reader_options(context);
    if (!decoding) return std::unexpected(std::move(decoding.error()));
    auto site = folder ? web::memory::load(path, std::move(base), *decoding)
                       : web::memory::load_archive(path, std::move(base), *decoding);
    if (!site) {
      return std::unexpected(
          unreadable_or(OpenError::context("reading " + shown(path) + " as a site", site.error()), path));
    }
    return finish(std::move(*site));
  }
  if (const auto ext = extension(path); ext && (*ext == "db" || *ext == "sqlite" || *ext == "sqlite3")) {
    auto store = web::db::SqliteStore::open(path);
    if (!store) {
      return std::unexpected(
          unreadable_or(OpenError::message("opening " + shown(path) + " as a site store: " + store.error()), path));
    }
    return finish(web::db::SqliteAdapter(std::move(*store)));
  }
  // A URL is no saved site: what web: reads says more than a missing file.
  if (!names_url(path))
    if (auto missing = missing_path(path)) return std::unexpected(std::move(*missing));
  return std::unexpected(OpenError::message(
      "web: takes a directory of pages, an archive of them, or a site.db store, not " + shown(path)));
}

// Rule 7.
OpenResult<OpenedSource> open_json2(std::string_view rest, OpenContext& context) {
  auto path = parse_reader_options(rest, context);
  if (!path) return std::unexpected(std::move(path.error()));
  return parse_structured(*path, context);
}

// A Redis database: the whole target goes to the adapter, which shows it
// redacted in its own errors.
OpenResult<OpenedSource> open_redis(std::string_view target) {
  auto db = redis::RedisAdapter::open(target);
  if (!db) return std::unexpected(OpenError::context("connecting to Redis", db.error().display()));
  return finish(std::move(*db));
}

compose::CsvOptions csv_options(const OpenContext& context);

// A bucket: the whole target goes to the adapter. Objects whose text parses
// answer as their documents unless the open asks for no_graft.
OpenResult<OpenedSource> open_bucket(std::string_view target, const OpenOptions& options, OpenContext& context) {
  auto bucket = objstore::ObjstoreAdapter::open(target);
  if (!bucket) return std::unexpected(OpenError::context("connecting to bucket", bucket.error().display()));
  if (options.no_graft) return finish(std::move(*bucket));
  auto decoding = reader_options(context);
  if (!decoding) return std::unexpected(std::move(decoding.error()));
  auto handle = SharedAdapter<objstore::ObjstoreAdapter>::make(std::move(*bucket));
  compose::ComposeSettings settings;
  settings.decode = std::move(*decoding);
  settings.csv = csv_options(context);
  settings.base_tree = adapter::children_form_tree<objstore::ObjstoreAdapter>;
  // Objects whose text does not read as their names say, each named by its
  // key as the bucket's own messages name it.
  settings.warnings = std::make_shared<Warnings>();
  const objstore::ObjstoreAdapter* raw = &handle.adapter();
  settings.leaf_name = [raw](NodeId node) {
    const auto key = raw->metadata(node, "key");
    return "objstore: " + (key && key->is_text() ? std::string(key->text()) : raw->locator(node));
  };
  // A walk that passes an unreadable object is not refused for it: only
  // asking for its value is.
  settings.leaf_text = [raw](NodeId node) -> std::optional<std::string> {
    auto text = raw->content(node);
    if (!text) return std::nullopt;
    return std::move(*text);
  };
  BoxedAdapter box = handle.box();
  auto locator = [held = std::move(handle)](NodeId node) { return held.adapter().locator(node); };
  return finish(compose::ComposeAdapter<objstore::ObjstoreAdapter>(std::move(box), std::move(locator),
                                                                    std::move(settings)));
}

// An LDAP directory: the whole target goes to the adapter, which shows it
// redacted in its own errors.
OpenResult<OpenedSource> open_ldap(std::string_view target) {
  auto directory = ldap::LdapAdapter::open(target);
  if (!directory) return std::unexpected(OpenError::context("connecting to LDAP", directory.error().display()));
  return finish(std::move(*directory));
}

// A served document: the text after "serve:" is a shell command, run only
// when the caller's own open() passed it.
OpenResult<OpenedSource> open_served(std::string_view command, const OpenOptions& options) {
  if (!options.from_caller) {
    return std::unexpected(OpenError::message("refused: serve: sources open only from the caller's own open() call"));
  }
  auto served = serve::ServeAdapter::open(command);
  if (!served) return std::unexpected(OpenError::context("spawning served adapter", served.error().display()));
  return finish(std::move(*served));
}

// DynamoDB tables: the whole target goes to the adapter.
OpenResult<OpenedSource> open_dynamodb(std::string_view target) {
  auto db = dynamodb::DynamodbAdapter::open(target);
  if (!db) return std::unexpected(OpenError::context("connecting to DynamoDB", db.error().display()));
  return finish(std::move(*db));
}

// Cosmos DB databases: the whole target goes to the adapter.
OpenResult<OpenedSource> open_cosmos(std::string_view target) {
  auto db = cosmos::CosmosAdapter::open(target);
  if (!db) return std::unexpected(OpenError::context("connecting to Cosmos DB", db.error().display()));
  return finish(std::move(*db));
}

// Datastore databases: the whole target goes to the adapter.
OpenResult<OpenedSource> open_datastore(std::string_view target) {
  auto db = datastore::DatastoreAdapter::open(target);
  if (!db) return std::unexpected(OpenError::context("connecting to Datastore", db.error().display()));
  return finish(std::move(*db));
}

// Firestore databases: the whole target goes to the adapter.
OpenResult<OpenedSource> open_firestore(std::string_view target) {
  auto db = firestore::FirestoreAdapter::open(target);
  if (!db) return std::unexpected(OpenError::context("connecting to Firestore", db.error().display()));
  return finish(std::move(*db));
}

// Firebase databases, with the references of the refs file the options name.
OpenResult<OpenedSource> open_firebase(std::string_view target, const OpenOptions& options) {
  firebase::RefsMap refs;
  if (options.refs) {
    auto text = read_file_bytes(*options.refs);
    if (!text) return std::unexpected(std::move(text.error()).under("reading refs file " + shown(*options.refs)));
    auto map = firebase::FirebaseAdapter::from_refs_document(*text);
    if (!map) return std::unexpected(OpenError::context("parsing refs", map.error().display()));
    refs = std::move(*map);
  }
  auto db = firebase::FirebaseAdapter::open_with_refs(target, std::move(refs));
  if (!db) return std::unexpected(OpenError::context("connecting to Firebase", db.error().display()));
  return finish(std::move(*db));
}

// The cloud log snapshots: each adapter checks its whole target, prefix
// included, before any request or program runs.
template <class A>
OpenResult<OpenedSource> open_log(std::string_view target, std::string_view context) {
  auto logs = A::open(target);
  if (!logs) return std::unexpected(OpenError::context(std::string(context), logs.error().display()));
  return finish(std::move(*logs));
}

std::optional<OpenResult<OpenedSource>> open_cloud_logs(std::string_view text) {
  if (text.starts_with("azl:") || text.starts_with("azlogs:")) {
    return open_log<azlogs::AzlAdapter>(text, "reading Azure Monitor Logs");
  }
  if (text.starts_with("cfl:") || text.starts_with("cflogs:")) {
    return open_log<cflogs::CflAdapter>(text, "reading Cloudflare logs");
  }
  if (text.starts_with("cwl:") || text.starts_with("cloudwatch:")) {
    return open_log<cwlogs::CwlAdapter>(text, "reading CloudWatch Logs");
  }
  if ((text.size() > 3 && text.starts_with("ddl:")) || (text.size() > 7 && text.starts_with("datadog:"))) {
    return open_log<ddlogs::DdlAdapter>(text, "reading Datadog Logs");
  }
  if (text.starts_with("gcl:") || text.starts_with("gcplogs:")) {
    return open_log<gcplogs::GclAdapter>(text, "reading Cloud Logging");
  }
  return std::nullopt;
}

// A spreadsheet: read whole at open; the target goes to the adapter, which
// shows it with the key masked.
OpenResult<OpenedSource> open_gsheet(std::string_view target) {
  auto sheet = gsheet::GsheetAdapter::open(target);
  if (!sheet) return std::unexpected(OpenError::context("connecting to Google Sheets", sheet.error().display()));
  return finish(std::move(*sheet));
}

// A SPARQL endpoint: the whole target goes to the adapter.
OpenResult<OpenedSource> open_sparql(std::string_view target) {
  auto endpoint = sparql::SparqlAdapter::open(target);
  if (!endpoint) {
    return std::unexpected(OpenError::context("connecting to the SPARQL endpoint", endpoint.error().display()));
  }
  return finish(std::move(*endpoint));
}

// A Neo4j database: the whole target goes to the adapter, which shows it
// with the password masked.
OpenResult<OpenedSource> open_neo4j(std::string_view target) {
  auto db = neo4j::Neo4jAdapter::open(target);
  if (!db) return std::unexpected(OpenError::context("connecting to Neo4j", db.error().display()));
  return finish(std::move(*db));
}

// A Memgraph database over Bolt: the whole target goes to the adapter.
OpenResult<OpenedSource> open_memgraph(std::string_view target) {
  auto db = memgraph::MemgraphAdapter::open(target);
  if (!db) return std::unexpected(OpenError::context("connecting to Memgraph", db.error().display()));
  return finish(std::move(*db));
}

// A Neptune graph: the whole target goes to the adapter.
OpenResult<OpenedSource> open_neptune(std::string_view target) {
  auto db = neptune::NeptuneAdapter::open(target);
  if (!db) return std::unexpected(OpenError::context("connecting to Neptune", db.error().display()));
  return finish(std::move(*db));
}

// A FalkorDB graph over RESP: the whole target goes to the adapter.
OpenResult<OpenedSource> open_falkor(std::string_view target) {
  auto db = falkordb::FalkorAdapter::open(target);
  if (!db) return std::unexpected(OpenError::context("connecting to FalkorDB", db.error().display()));
  return finish(std::move(*db));
}

// An ArangoDB database over HTTP: the whole target goes to the adapter.
OpenResult<OpenedSource> open_arango(std::string_view target) {
  auto db = arangodb::ArangoAdapter::open(target);
  if (!db) return std::unexpected(OpenError::context("connecting to ArangoDB", db.error().display()));
  return finish(std::move(*db));
}

// An AGE graph in PostgreSQL: the whole target goes to the adapter.
OpenResult<OpenedSource> open_age(std::string_view target) {
  auto db = age::AgeAdapter::open(target);
  if (!db) return std::unexpected(OpenError::context("connecting to AGE", db.error().display()));
  return finish(std::move(*db));
}

// Rule 34: a git repository; the path after the prefix goes to git as given,
// an "?encoding=" after it decodes the blobs.
OpenResult<OpenedSource> open_git(std::string_view rest, OpenContext& context) {
  auto path = parse_reader_options(rest, context);
  if (!path) return std::unexpected(std::move(path.error()));
  auto options = reader_options(context);
  if (!options) return std::unexpected(std::move(options.error()));
  auto repo = git::GitAdapter::open(*path, std::move(*options));
  if (!repo) {
    return std::unexpected(unreadable_or(OpenError::context("opening git repository", repo.error().display()), *path));
  }
  return finish(std::move(*repo));
}

// GitHub through `gh`: the whole text goes to the adapter, the bare
// "github:" included.
OpenResult<OpenedSource> open_github(std::string_view target) {
  auto forge = github::GithubAdapter::open(target);
  if (!forge) return std::unexpected(OpenError::context("connecting to GitHub", forge.error().display()));
  return finish(std::move(*forge));
}

// GitLab through `glab`: the whole text goes to the adapter, the bare
// "gitlab:" included.
OpenResult<OpenedSource> open_gitlab(std::string_view target) {
  auto forge = gitlab::GitlabAdapter::open(target);
  if (!forge) return std::unexpected(OpenError::context("connecting to GitLab", forge.error().display()));
  return finish(std::move(*forge));
}

// A Kubernetes cluster through kubectl: the whole text goes to the adapter.
OpenResult<OpenedSource> open_kubernetes(std::string_view target) {
  auto cluster = kubernetes::KubernetesAdapter::open(target);
  if (!cluster) return std::unexpected(OpenError::context("connecting to Kubernetes", cluster.error().display()));
  return finish(std::move(*cluster));
}

// A Kafka cluster: the whole text goes to the adapter.
OpenResult<OpenedSource> open_kafka(std::string_view target) {
  auto cluster = kafka::KafkaAdapter::open(target);
  if (!cluster) return std::unexpected(OpenError::context("connecting to Kafka", cluster.error().display()));
  return finish(std::move(*cluster));
}

struct Scheme {
  std::string_view prefix;
  std::string_view what;  // "opening {what}" while its reader is not built
};

// The remote targets (rules 11 to 41 less 35 and 37), by their leading bytes.
constexpr std::array<Scheme, 38> kSchemes{{
    {"firestore://", "firestore:// targets"}, {"datastore://", "datastore:// targets"},
    {"ldap://", "ldap:// targets"},           {"ldaps://", "ldaps:// targets"},
    {"github:", "github: targets"},           {"gitlab:", "gitlab: targets"},
    {"k8s:", "k8s: targets"},                 {"kubernetes:", "kubernetes: targets"},
    {"gcl:", "gcl: targets"},                 {"gcplogs:", "gcplogs: targets"},
    {"cwl:", "cwl: targets"},                 {"cloudwatch:", "cloudwatch: targets"},
    {"ddl:", "ddl: targets"},                 {"datadog:", "datadog: targets"},
    {"azl:", "azl: targets"},                 {"azlogs:", "azlogs: targets"},
    {"cfl:", "cfl: targets"},                 {"cflogs:", "cflogs: targets"},
    {"neo4j://", "neo4j:// targets"},         {"dynamodb:", "dynamodb: targets"},
    {"neptune://", "neptune:// targets"},     {"redis://", "redis:// targets"},
    {"rediss://", "rediss:// targets"},       {"memgraph://", "memgraph:// targets"},
    {"sparql:", "sparql: targets"},
    {"kafka:", "kafka: targets"},             {"cosmos://", "cosmos:// targets"},
    {"git:", "git: repositories"},            {"hollvard:", ""},
    {"hv:", ""},                              {"firebase://", "firebase:// targets"},
    {"postgres", ""},                         {"mail:", "mail: mailboxes"},
    {"gsheet://", "gsheet:// targets"},       {"gs://", "gs:// buckets"},
    {"s3://", "s3:// buckets"},               {"az://", "az:// buckets"},
    {"imap", ""},
}};

// A PostgreSQL database: the whole text is the connection string. Grafting
// is not built yet: the database opens as with no_graft.
OpenResult<OpenedSource> open_postgres(std::string_view target) {
  auto db = postgres::PostgresAdapter::open(target);
  if (!db) return std::unexpected(OpenError::context("connecting to PostgreSQL", db.error().display()));
  return finish(std::move(*db));
}

// Rule 10: a source file as its code model, or a directory with every file
// that has a grammar grafted as its code model.
OpenResult<OpenedSource> open_code(const std::string& path, const OpenOptions& options, OpenContext& context) {
  auto decoding = reader_options(context);
  if (!decoding) return std::unexpected(std::move(decoding.error()));
  if (is_directory(path)) {
    auto walked = fs::walk(path, fs::WalkOptions{options.hidden, !options.no_ignore});
    if (!walked) return std::unexpected(walk_failure(walked.error(), path));
    return finish(compose::over_directory(std::move(*walked), std::move(*decoding), csv_options(context), true));
  }
  auto model = code::CodeModel::open(path, *decoding);
  if (!model) {
    // A broken syntax tree is our fault, never the input's: said as such.
    if (model.error().internal) return std::unexpected(OpenError::message("internal error: " + model.error().display()));
    return std::unexpected(unreadable_or(
        OpenError::context("parsing " + shown(path) + " through the code model", model.error().display()), path));
  }
  return finish(std::move(*model));
}

// The prefix rules and the remote targets; none when no rule matches.
std::optional<OpenResult<OpenedSource>> prefix_rules(std::string_view text, const OpenOptions& options,
                                                     OpenContext& context) {
  if (!utf8::valid(text)) return std::nullopt;
  const auto rest_after = [&](std::string_view prefix) -> std::optional<std::string_view> {
    if (!text.starts_with(prefix) || text.size() == prefix.size()) return std::nullopt;
    return text.substr(prefix.size());
  };
  if (text.starts_with("serve:")) return open_served(text.substr(6), options);
  if (auto rest = rest_after("lines:")) return open_lines(*rest, context);
  if (auto rest = rest_after("koine:")) return open_koine_source(*rest, context);
  if (auto rest = rest_after("web:")) return open_web(*rest, context);
  if (auto rest = rest_after("lit:")) return open_lit_source(*rest, options, context);
  if (auto rest = rest_after("json2:")) return open_json2(*rest, context);
  if (auto rest = rest_after("corpus:")) return open_corpus_route(*rest, options, context);
  if (auto rest = rest_after("text:")) return open_text_route(*rest, options, context);
  if (auto rest = rest_after("code:")) {
    auto path = parse_reader_options(*rest, context);
    if (!path) return std::unexpected(std::move(path.error()));
    if (options.no_graft) {
      return std::unexpected(OpenError::message(
          "--no-graft refuses the code: prefix: the prefix's whole meaning is the grafted code-level view"));
    }
    return open_code(*path, options, context);
  }
  // Read here, ahead of the table (whose redis rows it leaves unreached).
  if (text.starts_with("redis://") || text.starts_with("rediss://")) return open_redis(text);
  if (text.starts_with("git:")) return open_git(text.substr(4), context);
  // Read here too, ahead of the table (whose bucket and dynamodb rows it
  // leaves unreached).
  if (text.size() >= 5 && (text.starts_with("s3://") || text.starts_with("gs://") || text.starts_with("az://"))) {
    return open_bucket(text, options, context);
  }
  if (text.starts_with("dynamodb:")) return open_dynamodb(text);
  if (text.starts_with("cosmos://")) return open_cosmos(text);
  if (text.starts_with("datastore://")) return open_datastore(text);
  if (text.starts_with("firestore://")) return open_firestore(text);
  if (text.starts_with("firebase://")) return open_firebase(text, options);
  if (auto logs = open_cloud_logs(text)) return std::move(*logs);
  if (text.starts_with("gsheet://")) return open_gsheet(text);
  if (text.starts_with("sparql:")) return open_sparql(text);
  if (text.starts_with("neo4j://") || text.starts_with("neo4j+s://")) return open_neo4j(text);
  if (text.starts_with("memgraph://")) return open_memgraph(text);
  if (text.starts_with("neptune://")) return open_neptune(text);
  if (text.starts_with("falkor://") || text.starts_with("falkors://")) return open_falkor(text);
  if (text.starts_with("arango://") || text.starts_with("arango+s://")) return open_arango(text);
  if (text.starts_with("age://")) return open_age(text);
  if (text.starts_with("ldap://") || text.starts_with("ldaps://")) return open_ldap(text);
  if (text.starts_with("github:")) return open_github(text);
  if (text.starts_with("gitlab:")) return open_gitlab(text);
  if (text.starts_with("k8s:") || text.starts_with("kubernetes:")) return open_kubernetes(text);
  if (text.starts_with("kafka:")) return open_kafka(text);
  for (const Scheme& s : kSchemes) {
    if (s.prefix == "postgres") {
      if (is_postgres_target(text)) return open_postgres(text);
      continue;
    }
    if (s.prefix == "mail:") {
      if (auto rest = rest_after("mail:")) return open_mailbox(*rest, context);
      continue;
    }
    if (s.prefix == "imap") {
      if (text.starts_with("imap://") || text.starts_with("imaps://")) return open_imap(text, context);
      continue;
    }
    if (!text.starts_with(s.prefix)) continue;
    if (s.what.empty()) {
      // Rule 35: the vaults are a subsystem this build leaves out.
      return std::unexpected(OpenError::message("hollvard vaults are not part of this build"));
    }
    return refuse_opening(std::string(s.what));
  }
  return std::nullopt;
}

compose::CsvOptions csv_options(const OpenContext& context) {
  return compose::CsvOptions{context.csv_delimiter, context.csv_decimal_comma};
}

// Rule F5: the archive with its parseable members grafted; `no_graft` keeps
// the plain member tree.
OpenResult<OpenedSource> open_archive(std::string_view path, const OpenOptions& open_options, OpenContext& context) {
  auto options = reader_options(context);
  if (!options) return std::unexpected(std::move(options.error()));
  // Grafted, the archives in it read as archives: their bytes are kept.
  archive::Limits limits;
  if (!open_options.no_graft) limits.keeps_bytes = compose::keeps_archive_bytes;
  auto adapter = archive::open(std::string(path), *options, limits);
  if (!adapter) {
    return std::unexpected(refused_file("opening archive", path, adapter.error().display()));
  }
  if (open_options.no_graft) return finish(std::move(*adapter));
  return finish(compose::over_archive(std::move(*adapter), std::move(*options), csv_options(context)));
}

// A SQLite database with the references of the refs file the options name.
// Grafting is not built yet: the database opens as with no_graft.
OpenResult<OpenedSource> open_sqlite(std::string_view path, const OpenOptions& options) {
  sqlite::RefPairs refs;
  if (options.refs) {
    auto text = read_file_bytes(*options.refs);
    if (!text) return std::unexpected(std::move(text.error()).under("reading refs file " + shown(*options.refs)));
    auto pairs = relational::open_refs(*text);
    if (!pairs) return std::unexpected(OpenError::context("parsing refs", pairs.error()));
    refs = std::move(*pairs);
  }
  // SQLite says only "unable to open database file" of a file it cannot
  // open: the file's own failure names it.
  if (auto file = platform::RegularFile::open(std::string(path), O_NOCTTY); !file && file.error().err != 0) {
    return std::unexpected(OpenError::os("reading " + shown(path), file.error().err, std::string(path)));
  }
  auto db = sqlite::SqliteAdapter::open(std::string(path), refs);
  if (!db) return std::unexpected(refused_file("opening SQLite database", path, db.error().display()));
  return finish(std::move(*db));
}

// Rule F4: a PDF file as its object view.
OpenResult<OpenedSource> open_pdf_objects(std::string_view path) {
  // qpdf reads the file itself, a piece at a time, as for the text view.
  auto file = open_input_file(path);
  if (!file) return std::unexpected(std::move(file.error()));
  auto doc = pdf::PdfAdapter::open_file(file->fd());
  if (!doc) return std::unexpected(OpenError::context("reading " + shown(path) + " as PDF", doc.error().display()));
  return finish(std::move(*doc));
}

// Rule F1: a source file as its syntax tree.
OpenResult<OpenedSource> open_source_file(std::string_view path) {
  auto tree = tree_sitter::TreeSitterAdapter::open(std::string(path));
  if (!tree) return std::unexpected(refused_file("parsing source file", path, tree.error().display()));
  return finish(std::move(*tree));
}

// What a file is that only the text model reads, by its name (a Word 97
// file by its first bytes too); none for any other. `binary`: no text of
// it can be read as anything else.
struct TextModelKind {
  std::string_view what;
  bool binary;
};
std::optional<TextModelKind> text_model_kind(std::string_view path) {
  if (is_djvu_file(path)) return TextModelKind{"a DjVu", true};
  const std::string ext = lower_extension(path);
  if (ext == "rtf") return TextModelKind{"an RTF document", false};
  if (ext == "tex" || ext == "latex") return TextModelKind{"a LaTeX source", false};
  if (ext == "rst") return TextModelKind{"a reStructuredText document", false};
  if (ext == "org") return TextModelKind{"an Org document", false};
  if (ext == "bib") return TextModelKind{"a BibTeX file", false};
  if (const auto format = document_format(path)) {
    if (*format == DocumentFormat::Hwp) return TextModelKind{"a Hangul document", true};
    if (*format == DocumentFormat::Doc) return TextModelKind{"a Word 97 document", true};
    if (*format == DocumentFormat::Dsl) return TextModelKind{"a DSL dictionary", false};
  }
  return std::nullopt;
}

// The refusal that names the reading of a kind only the text model reads.
OpenError text_model_refusal(std::string_view path, const TextModelKind& kind) {
  return OpenError::message(shown(path) + ": " + std::string(kind.what) +
                            " reads through the text model \xE2\x80\x94 text:" + shown(path));
}

// The file rules, by extension and magic bytes; none when none matches.
std::optional<OpenResult<OpenedSource>> file_rules(std::string_view path, const OpenOptions& options,
                                                    OpenContext& context) {
  const auto ext = extension(path);
  if (ext && is_code_file(*ext)) return open_source_file(path);
  if (ext && (ascii_iequals(*ext, "xls") || ascii_iequals(*ext, "xlsx") || ascii_iequals(*ext, "ods"))) {
    auto book = xlsx::XlsxAdapter::open(std::string(path));
    if (!book) return std::unexpected(refused_file("opening workbook", path, book.error().display()));
    return finish(std::move(*book));
  }
  // The kinds refused by their names are first files that are there.
  const auto text_kind = text_model_kind(path);
  const bool binary_text_kind = text_kind && text_kind->binary;
  const bool mail_file = is_mbox_file(path) || is_mail_message_file(path);
  if (binary_text_kind || mail_file) {
    if (auto present = check_present(path); !present) return std::unexpected(std::move(present.error()));
  }
  // Read on, they would fall through to the text readings and fail there.
  if (binary_text_kind) return std::unexpected(text_model_refusal(path, *text_kind));
  if (is_mbox_file(path)) {
    // Refused by name: read on, it would fall through to the JSON reading.
    return std::unexpected(OpenError::message(shown(path) + ": an mbox reads as a mailbox \xE2\x80\x94 mail:" +
                                              shown(path)));
  }
  if (is_mail_message_file(path)) {
    return std::unexpected(OpenError::message(shown(path) + ": a mail message reads as a mailbox of one message "
                                              "\xE2\x80\x94 mail:" + shown(path)));
  }
  if (ext && is_pdf_file(*ext)) return open_pdf_objects(path);
  if (is_archive_file(path)) return open_archive(path, options, context);
  if (ext && is_cbor_file(*ext)) return named(path, cbor(path, false));
  if (is_sqlite_file(path)) return open_sqlite(path, options);
  return std::nullopt;
}

// C3 and C5: a native pelta document, its dialektoi looked up beside the file.
// The text is read through: it is spent once the document is built.
OpenResult<OpenedSource> pelta_document(std::string& text, std::string_view path) {
  const std::string dir = is_standard_input(path) ? std::string(".") : std::filesystem::path(path).parent_path().string();
  auto doc = pelta::PeltaAdapter::open_read_through(text, dir.empty() ? std::string(".") : dir,
                                                    is_standard_input(path) ? std::string_view() : path);
  if (!doc) return std::unexpected(OpenError::context("parsing pelta document", doc.error().display()));
  return finish(std::move(*doc));
}

// Rule C2: a file of the tesk family, by its extension word.
OpenResult<OpenedSource> tesk_file(std::string_view path, const std::string& kind, OpenContext& context) {
  auto read = read_input(path, context);
  if (!read) return std::unexpected(std::move(read.error()));
  auto doc = open_tesk(kind, *read, std::filesystem::path(path).parent_path());
  if (!doc) return std::unexpected(std::move(doc.error()));
  return finish(std::move(*doc));
}

OpenResult<OpenedSource> content_rules(std::string_view path, OpenContext& context) {
  const std::string ext = lower_extension(path);
  if (ext == "tesk" || ext == "besk" || ext == "wesk") return tesk_file(path, ext, context);
  const bool pelta_file = ext == "pld" || ext == "plk" || ext == "sfm" || ext == "usfm";
  // Rows and plain texts are read where they lie; every other reading builds a tree.
  const bool tree = !pelta_file && ext != "jsonl" && ext != "ndjson" && ext != "txt" && ext != "md" &&
                    ext != "markdown" && ext != "conllu" && ext != "conllup" && !csv_delimiter(path) &&
                    !is_query_file(path);
  if (tree) {
    if (auto room = room_for_tree(path); !room) return std::unexpected(std::move(room.error()));
  }
  if (ext == "yml" || ext == "yaml") {
    if (auto streamed = streamed_yaml(path, context)) return named(path, std::move(*streamed));
  }
  // A large file is mapped where its reader reads a view of it; a pelta
  // document is read through a text of its own.
  std::optional<HeldText> held;
  if (!pelta_file) {
    auto mapped = map_input(path, context);
    if (!mapped) return std::unexpected(std::move(mapped.error()));
    held = std::move(*mapped);
  }
  std::string owned_text;
  if (!held) {
    auto read = read_input(path, context);
    if (!read) return std::unexpected(std::move(read.error()));
    owned_text = std::move(*read);
    if (owned_text.starts_with("\xEF\xBB\xBF")) owned_text.erase(0, 3);
  }
  const std::string_view text = held ? held->text : std::string_view(owned_text);
  const std::shared_ptr<const void> lender = held ? held->owner : nullptr;
  if (is_query_file(path)) {
    auto tree = reflect::parse_query_tree(text);
    if (!tree) return std::unexpected(OpenError::context("parsing Vesko query", tree.error().to_string()));
    return finish(reflect::QueryGrove(std::move(*tree)));
  }
  if (ext == "md" || ext == "markdown") return markdown(text);
  if (pelta_file) return pelta_document(owned_text, path);
  if (ext == "conllu" || ext == "conllup") {
    auto model = text::from_conllu(text);
    if (!model) return named(path, std::unexpected(OpenError::context("reading CoNLL-U", std::move(model.error()))));
    model->set_source(redacted_name(path));
    return finish(std::move(*model));
  }
  if (ext == "txt") {
    // The path names the document, so its blocks have an address and a citation.
    text::TextModel model = text::from_plain(text);
    model.set_source(redacted_name(path));
    return finish(std::move(model));
  }
  if (ext == "yml" || ext == "yaml") return named(path, yaml(text, false));
  if (ext == "toml") {
    // The document may read its strings in place from a text it keeps; a
    // mapped one is copied from instead, so that a file cut short under it
    // faults nothing.
    if (held) return named(path, toml(text, false));
    auto kept = std::make_shared<const std::string>(std::move(owned_text));
    return named(path, toml(*kept, false, kept));
  }
  if (ext == "jsonl" || ext == "ndjson") {
    // A text read in pieces is kept by the document, as a mapped one is.
    if (!held && owned_text.size() >= platform::pieces_from()) {
      auto kept = std::make_shared<const std::string>(std::move(owned_text));
      return named(path, json_lines(*kept, false, kept));
    }
    return named(path, json_lines(text, false, lender, held.has_value()));
  }
  if (has_pelta_header(text)) {
    if (held) owned_text.assign(text);
    return pelta_document(owned_text, path);
  }
  if (const auto delimiter = csv_delimiter(path)) {
    csv::CsvDialect dialect;
    if (context.csv_delimiter) {
      dialect.has_delimiter = true;
      dialect.delimiter = *context.csv_delimiter;
    }
    dialect.decimal_comma = context.csv_decimal_comma;
    // The document keeps the text and reads its plain lines in place.
    std::shared_ptr<const void> owner = lender;
    std::string_view view = text;
    if (!owner) {
      auto owned = std::make_shared<const std::string>(std::move(owned_text));
      view = *owned;
      owner = std::move(owned);
    }
    // The text was decoded or checked as UTF-8 when read.
    auto doc = csv::sniff_csv_dialect(view, *delimiter, dialect, std::move(owner),
                                      csv::HeldKind{.mapped = held.has_value(), .utf8 = true});
    if (!doc) return named(path, std::unexpected(OpenError::context("parsing CSV", doc.error().to_string())));
    doc->set_table(file_stem(path));
    return finish(std::move(*doc));
  }
  if (is_xml_file(path, text)) {
    auto doc = xml::XmlAdapter::parse(text);
    if (!doc) return named(path, std::unexpected(OpenError::context("parsing XML", doc.error().display())));
    return finish(std::move(*doc));
  }
  if (is_html_file(path, text)) {
    auto doc = html::HtmlAdapter::parse(text);
    if (!doc) return std::unexpected(OpenError::message(doc.error().display()));
    return finish(std::move(*doc));
  }
  auto json = json_then_lines(text, false);
  // A text whose name says only the text model reads it, and that is no
  // JSON either, is refused naming that reading.
  if (!json) {
    if (const auto kind = text_model_kind(path)) return std::unexpected(text_model_refusal(path, *kind));
  }
  return named(path, std::move(json));
}

}  // namespace

OpenResult<tesk::TeskAdapter> open_tesk(std::string_view kind, std::string_view text,
                                        const std::filesystem::path& directory) {
  std::optional<std::filesystem::path> dir;
  if (!directory.empty()) dir = directory;
  else dir = std::filesystem::path();
  auto doc = kind == "tesk"   ? tesk::open_annotations(text, dir)
             : kind == "wesk" ? tesk::open_raw_stream(text, dir)
                              : tesk::open_document(text, dir);
  if (!doc) return std::unexpected(OpenError::context("parsing " + std::string(kind), tesk::printed(doc.error())));
  return std::move(*doc);
}

OpenResult<OpenedSource> route_directory(std::string_view path, const OpenOptions& options, OpenContext& context) {
  auto walked = fs::walk(path, fs::WalkOptions{options.hidden, !options.no_ignore});
  if (!walked) return std::unexpected(walk_failure(walked.error(), path));
  // A directory grafts only when asked; `graft` wins over `no_graft`.
  if (!options.graft) return finish(std::move(*walked));
  auto decoding = reader_options(context);
  if (!decoding) return std::unexpected(std::move(decoding.error()));
  return finish(compose::over_directory(std::move(*walked), std::move(*decoding), csv_options(context)));
}

OpenResult<OpenedSource> parse_structured(std::string_view path, OpenContext& context) {
  const std::string ext = lower_extension(path);
  if (ext == "cbor") return named(path, cbor(path, true));
  if (ext != "jsonl" && ext != "ndjson") {
    if (auto room = room_for_tree(path); !room) return std::unexpected(std::move(room.error()));
  }
  auto held = map_input(path, context);
  if (!held) return std::unexpected(std::move(held.error()));
  std::string owned_text;
  if (!*held) {
    auto read = read_input(path, context);
    if (!read) return std::unexpected(std::move(read.error()));
    owned_text = std::move(*read);
  }
  const std::string_view text = *held ? (*held)->text : std::string_view(owned_text);
  if (ext == "yml" || ext == "yaml") return named(path, yaml(text, true));
  if (ext == "toml") return named(path, toml(text, true));
  if (ext == "jsonl" || ext == "ndjson") return named(path, json_lines(text, true));
  return named(path, json_then_lines(text, true));
}

OpenResult<OpenedSource> dispatch(std::string_view path, const OpenOptions& options, OpenContext& context) {
  if (is_directory(path)) return route_directory(path, options, context);
  if (auto routed = prefix_rules(path, options, context)) return std::move(*routed);
  // Whatever its name says, a FIFO, device or socket reaches no reader: a
  // FIFO would wait for a writer, a device never ends.
  if (auto kind = platform::check_regular(std::string(path)); !kind && kind.error().err == 0) {
    return std::unexpected(OpenError::not_regular("reading " + shown(path), kind.error().reason()));
  }
  if (auto routed = file_rules(path, options, context)) return std::move(*routed);
  return content_rules(path, context);
}

namespace {

// Every line of the error without what the source text's redacted form
// hides: programs and servers that echo their part of a target (a context
// name, a repository, an option) cannot show its password through us.
OpenError without_secrets(const OpenError& error, std::string_view source) {
  const auto& chain = error.chain();
  if (chain.empty()) return error;
  OpenError out = OpenError::message(target::scrub_secrets(chain.back(), source));
  for (std::size_t i = chain.size() - 1; i-- > 0;) out = std::move(out).under(target::scrub_secrets(chain[i], source));
  return std::move(out).with_file_of(error);
}

}  // namespace

OpenResult<OpenedSource> open_path(std::string_view source, const OpenOptions& options) {
  OpenContext context;
  context.standard_input = options.standard_input;
  auto path = parse_source_options(source, context);
  if (!path) return std::unexpected(without_secrets(path.error(), source));
  auto opened = dispatch(*path, options, context);
  if (!opened) return std::unexpected(without_secrets(opened.error(), source));
  opened->decoded = std::move(context.decoded);
  return opened;
}

}  // namespace vesko::open
