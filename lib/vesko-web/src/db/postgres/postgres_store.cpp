#include "vesko-web/src/db/postgres/postgres_store.hpp"

#include <charconv>
#include <limits>

#include "target/target.hpp"
#include "vesko-postgres/src/connection.hpp"
#include "vesko-web/src/lib/keys.hpp"

namespace vesko::web::db {

namespace {

// Column types the rows are checked against (the server's type oids).
constexpr Oid kInt4 = 23;
constexpr Oid kInt8 = 20;
constexpr Oid kText = 25;
constexpr Oid kVarchar = 1043;
constexpr Oid kFloat8 = 701;

// A row of a text-format result, read only when the column has the type the
// schema gives it: bigint for integers (integer for the site id of the sites
// table), double precision, text or varchar.
struct PgRow {
  const PGresult* res;
  int row;
  bool site_row = false;
  bool is_null(int c) const { return PQgetisnull(res, row, c) != 0; }
  std::string_view raw(int c) const {
    return {PQgetvalue(res, row, c), static_cast<std::size_t>(PQgetlength(res, row, c))};
  }
  bool present(int c) const { return c < PQnfields(res) && !is_null(c); }
  std::optional<std::int64_t> integer(int c) const {
    if (!present(c) || PQftype(res, c) != (site_row && c == 0 ? kInt4 : kInt8)) return std::nullopt;
    const std::string_view s = raw(c);
    std::int64_t v = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
  }
  std::optional<double> real(int c) const {
    if (!present(c) || PQftype(res, c) != kFloat8) return std::nullopt;
    const std::string_view s = raw(c);
    // The server's text of a double reads back to the same double (it
    // writes the shortest exact form).
    if (s == "NaN") return std::numeric_limits<double>::quiet_NaN();
    if (s == "Infinity") return std::numeric_limits<double>::infinity();
    if (s == "-Infinity") return -std::numeric_limits<double>::infinity();
    double v = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
  }
  std::optional<std::string> text(int c) const {
    if (!present(c)) return std::nullopt;
    const Oid t = PQftype(res, c);
    if (t != kText && t != kVarchar) return std::nullopt;
    return std::string(raw(c));
  }
};
static_assert(RowReader<PgRow>);

std::vector<std::optional<std::string>> texts_of(const std::vector<QueryParam>& params) {
  std::vector<std::optional<std::string>> out;
  out.reserve(params.size());
  for (const QueryParam& p : params) out.emplace_back(p.is_text ? p.text : std::to_string(p.integer));
  return out;
}

QueryParam pg_site(SiteId site) { return QueryParam::of(static_cast<std::int64_t>(site)); }
QueryParam pg_word(PageContainer c) { return QueryParam::of(container_word(c)); }

std::optional<postgres::Result> run_statement(postgres::Connection& conn, std::string_view text,
                                              const std::vector<QueryParam>& params) {
  auto r = conn.run(dollar_placeholders(text), texts_of(params), true);
  if (!r) return std::nullopt;
  return std::move(*r);
}

// The one row of a result that must have exactly one, or at most one.
std::optional<PgRow> single_row(const postgres::Result& r, bool exactly) {
  if (r.rows() > 1 || (exactly && r.rows() != 1) || r.rows() == 0) return std::nullopt;
  return PgRow{r.get(), 0};
}

}  // namespace

std::string dollar_placeholders(std::string_view text) {
  std::string out(text);
  for (std::size_t i = 0; i + 1 < out.size(); ++i) {
    if (out[i] == '?' && out[i + 1] >= '1' && out[i + 1] <= '9') out[i] = '$';
  }
  return out;
}

PostgresStore::PostgresStore(PostgresStore&&) noexcept = default;
PostgresStore& PostgresStore::operator=(PostgresStore&&) noexcept = default;
PostgresStore::~PostgresStore() = default;

std::expected<PostgresStore, std::string> PostgresStore::open(std::string_view target) {
  // Every failure names the server, its password hidden, and the reason.
  const std::string server = target::redact_target(target);
  const auto connecting = [&](postgres::FailureKind kind, std::string_view why = {}) {
    std::string text = "connecting to " + server + ": " + std::string(postgres::failure_text(kind));
    if (!why.empty()) text += ": " + std::string(why);
    return std::unexpected(std::move(text));
  };
  auto params = postgres::connection_parameters(target);
  if (!params || !postgres::ports_well_formed(*params)) return connecting(postgres::FailureKind::ConnString);
  bool has_host = false;
  bool has_sslmode = false;
  for (auto& [key, value] : *params) {
    if ((key == "host" || key == "hostaddr") && !value.empty()) has_host = true;
    // A plain connection: the store offers no TLS, whatever libpq's default.
    if (key == "sslmode") {
      value = "disable";
      has_sslmode = true;
    }
  }
  if (!has_host) return connecting(postgres::FailureKind::Config);
  if (!has_sslmode) params->emplace_back("sslmode", "disable");
  auto conn = postgres::Connection::open_parameters(*params, postgres::limits_from_environment());
  if (!conn) return connecting(conn.error().kind, conn.error().message);
  PostgresStore store;
  store.conn_ = std::move(*conn);
  auto sites = store.conn_->run(std::string(sql::kSites), {}, false);
  if (!sites) {
    return std::unexpected("reading the sites of " + server + ": " +
                           std::string(postgres::failure_text(store.conn_->last_failure())) + ": " + sites.error());
  }
  for (int row = 0; row < sites->rows(); ++row) {
    auto site = site_from_row(PgRow{sites->get(), row, true}, store.lowering_);
    if (!site) return std::unexpected(std::string("error deserializing a row of the sites table"));
    store.sites_.push_back(std::move(*site));
  }
  return store;
}

std::vector<PageId> PostgresStore::query_ids(std::string_view statement, const std::vector<QueryParam>& params) const {
  std::vector<PageId> out;
  auto r = run_statement(*conn_, statement, params);
  if (!r) return out;
  out.reserve(static_cast<std::size_t>(r->rows()));
  for (int row = 0; row < r->rows(); ++row) {
    if (auto id = PgRow{r->get(), row}.integer(0)) out.push_back(*id);
  }
  return out;
}

std::optional<PageId> PostgresStore::page_by_url(std::string_view url) const {
  url = url.substr(0, url.find('#'));
  if (auto ids = query_ids(sql::kByUrl, {QueryParam::of(url)}); !ids.empty()) return ids.front();
  const auto parsed = parse_url(url);
  if (!parsed) return std::nullopt;
  // Every site in id order; a base that does not parse ends the search.
  for (const SiteRecord& site : sites_) {
    const auto base = parse_url(site.base_url);
    if (!base) return std::nullopt;
    const auto key = page_key(*parsed, *base);
    if (!key) continue;
    if (auto ids = query_ids(sql::kByKey, {pg_site(site.id), QueryParam::of(*key)}); !ids.empty()) {
      return ids.front();
    }
  }
  return std::nullopt;
}

std::vector<PageId> PostgresStore::children(SiteId site, PageContainer container,
                                            std::optional<PageId> parent) const {
  if (parent) return query_ids(sql::kChildrenUnder, {pg_site(site), pg_word(container), QueryParam::of(*parent)});
  return query_ids(sql::kChildrenTop, {pg_site(site), pg_word(container)});
}

std::vector<PageId> PostgresStore::child_named(SiteId site, PageContainer container, std::optional<PageId> parent,
                                               std::string_view name) const {
  if (parent) {
    return query_ids(sql::kNamedUnder,
                     {pg_site(site), pg_word(container), QueryParam::of(*parent), QueryParam::of(name)});
  }
  return query_ids(sql::kNamedTop, {pg_site(site), pg_word(container), QueryParam::of(name)});
}

std::vector<std::pair<PageId, std::uint32_t>> PostgresStore::subtree(SiteId site, PageContainer container,
                                                                     std::optional<PageId> scope,
                                                                     PageKind kind) const {
  std::vector<std::pair<PageId, std::uint32_t>> out;
  std::int64_t start = 0;
  std::int64_t base_depth = 0;
  std::int64_t end = kUnbounded;
  if (scope) {
    auto r = run_statement(*conn_, sql::kScope, {QueryParam::of(*scope)});
    if (!r) return out;
    const auto row = single_row(*r, true);
    if (!row) return out;
    const auto rank = row->integer(0);
    const auto depth = row->integer(1);
    if (!rank || !depth) return out;
    start = *rank;
    base_depth = *depth;
    auto last = run_statement(*conn_, sql::kScopeEnd,
                              {pg_site(site), pg_word(container), QueryParam::of(start), QueryParam::of(base_depth)});
    if (last) {
      if (const auto lrow = single_row(*last, true)) {
        if (auto e = lrow->integer(0)) end = *e;
      }
    }
  }
  auto r = run_statement(*conn_, sql::kSubtreeRows,
                         {pg_site(site), pg_word(container), QueryParam::of(kind_word(kind)), QueryParam::of(start),
                          QueryParam::of(end)});
  if (!r) return out;
  const auto base32 = static_cast<std::uint32_t>(base_depth);
  out.reserve(static_cast<std::size_t>(r->rows()));
  for (int i = 0; i < r->rows(); ++i) {
    const PgRow row{r->get(), i};
    const auto id = row.integer(0);
    const auto depth = row.integer(1);
    if (id && depth) out.emplace_back(*id, static_cast<std::uint32_t>(*depth) - base32);
  }
  return out;
}

std::optional<PageRecord> PostgresStore::page(PageId id) const {
  static const std::string text = page_statement();
  auto r = run_statement(*conn_, text, {QueryParam::of(id)});
  if (!r) return std::nullopt;
  const auto row = single_row(*r, false);
  if (!row) return std::nullopt;
  return page_from_row(*row);
}

std::vector<PageRecord> PostgresStore::pages(std::span<const PageId> ids) const {
  std::vector<PageRecord> out;
  if (ids.empty()) return out;
  static const std::string text = "SELECT " + std::string(kPageColumns) + " FROM pages WHERE id = ANY($1)";
  std::string list = "{";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i != 0) list.push_back(',');
    list += std::to_string(ids[i]);
  }
  list.push_back('}');
  auto r = conn_->run(text, {std::move(list)}, true);
  if (!r) return out;
  out.reserve(static_cast<std::size_t>(r->rows()));
  for (int i = 0; i < r->rows(); ++i) {
    if (auto rec = page_from_row(PgRow{r->get(), i})) out.push_back(std::move(*rec));
  }
  return out;
}

std::optional<std::string> PostgresStore::html(PageId id) const {
  auto r = run_statement(*conn_, sql::kHtml, {QueryParam::of(id)});
  if (!r) return std::nullopt;
  const auto row = single_row(*r, false);
  if (!row) return std::nullopt;
  return row->text(0);
}

std::vector<PageId> PostgresStore::related(PageId id, SiteRelation relation, bool reverse) const {
  return query_ids(related_statement(relation, reverse), {QueryParam::of(id)});
}

}  // namespace vesko::web::db
