// A parsed statement written again as SQL for a database that answers it
// itself, in the shape and order the translation answers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "encoding/utf8.hpp"
#include "vesko-sql/src/sql.hpp"

namespace vesko::sql {

namespace handing {

bool same_name(std::string_view a, std::string_view b) { return utf8::ascii_iequal(a, b); }

bool ascii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// A literal whose comparison with a text reads the same over a text's bytes
// as over the text read with U+FFFD for its bad bytes.
bool plain_literal(const SqlValue& v) {
  return v.kind == SqlValue::Kind::Num || v.kind == SqlValue::Kind::Null ||
         (v.kind == SqlValue::Kind::Str && ascii(v.text));
}

void quoted_to(std::string& out, std::string_view name, char quote) {
  out += quote;
  for (char c : name) {
    if (c == quote) out += quote;
    out += c;
  }
  out += quote;
}

class Writer {
 public:
  explicit Writer(const SqlSelect& st) : st_(st) {}

  std::optional<SqlHandover> run() {
    for (const SelectItem& item : st_.items)
      if (item.kind == SelectItem::Kind::AllColumns) return std::nullopt;
    out_.tables.emplace_back(st_.from);
    if (st_.join) out_.tables.emplace_back(st_.join->table);
    bool has_aggregate = false;
    for (const SelectItem& item : st_.items) has_aggregate |= item.kind == SelectItem::Kind::Aggregate;
    // Pairs are only counted here: the translation's order of joined rows
    // is its own.
    if (st_.join && (st_.group_by || st_.distinct || st_.items.size() != 1 ||
                     st_.items.front().kind != SelectItem::Kind::Aggregate ||
                     st_.items.front().aggregate.kind != AggregateKind::CountStar))
      return std::nullopt;
    bool ok = false;
    if (st_.group_by)
      ok = grouped();
    else if (has_aggregate)
      ok = one_aggregate();
    else if (st_.distinct)
      ok = distinct();
    else
      ok = plain();
    if (!ok) return std::nullopt;
    return std::move(out_);
  }

 private:
  // The side a column reads, as the translation resolves it.
  std::optional<std::size_t> side(const SqlColumn& c) const {
    if (!c.qualifier) return st_.join ? std::nullopt : std::optional<std::size_t>(0);
    if (same_name(*c.qualifier, st_.from) || (st_.from_alias && same_name(*c.qualifier, *st_.from_alias))) return 0;
    if (st_.join && (same_name(*c.qualifier, st_.join->table) ||
                     (st_.join->alias && same_name(*c.qualifier, *st_.join->alias))))
      return 1;
    return std::nullopt;
  }

  // The name SQL knows a side by: its alias where it has one.
  std::string_view side_name(std::size_t s) const {
    if (s == 0) return st_.from_alias ? *st_.from_alias : st_.from;
    return st_.join->alias ? *st_.join->alias : st_.join->table;
  }

  // A column qualified, so that no output alias stands in for it.
  bool column_to(std::string& out, const SqlColumn& c, bool like = false, bool compared = true) {
    const auto s = side(c);
    if (!s) return false;
    quoted_to(out, side_name(*s), '"');
    out += '.';
    quoted_to(out, c.name, '"');
    out_.reads.push_back(SqlHandover::Read{*s, std::string(c.name), like, compared});
    return true;
  }

  void rowid_to(std::string& out, std::size_t s) const {
    quoted_to(out, side_name(s), '"');
    out += ".rowid";
  }

  bool value_to(std::string& out, const SqlValue& v) {
    switch (v.kind) {
      case SqlValue::Kind::Column: return column_to(out, v.column);
      case SqlValue::Kind::Str: quoted_to(out, v.text, '\''); return true;
      case SqlValue::Kind::Num:
        if (v.negative) out += '-';
        out += v.text;
        return true;
      case SqlValue::Kind::Null: out += "NULL"; return true;
    }
    return false;
  }

  bool aggregate_to(std::string& out, const SqlAggregate& a) {
    switch (a.kind) {
      case AggregateKind::CountStar: out += "COUNT(*)"; return true;
      case AggregateKind::Count:
        // Whatever a cell holds, it counts unless it is NULL.
        out += "COUNT(";
        if (!a.argument || !column_to(out, *a.argument, false, false)) return false;
        out += ')';
        return true;
      case AggregateKind::Sum: out += "SUM("; break;
      case AggregateKind::Avg: out += "AVG("; break;
      case AggregateKind::Min: out += "MIN("; break;
      case AggregateKind::Max: out += "MAX("; break;
    }
    if (!a.argument || !column_to(out, *a.argument)) return false;
    out_.reads.back().summed = a.kind == AggregateKind::Sum || a.kind == AggregateKind::Avg;
    // A text's number is read from its leading digits, the same either way.
    if (out_.reads.back().summed) out_.reads.back().bytes = false;
    out += ')';
    return true;
  }

  bool leaf_to(std::string& out, const SqlPredicate& node) {
    const SqlLeaf& leaf = st_.leaves[node.left];
    switch (node.kind) {
      case PredicateKind::Compare: {
        if (!column_to(out, leaf.column)) return false;
        out_.reads.back().bytes = !plain_literal(leaf.value);
        out += ' ';
        out += leaf.op;
        out += ' ';
        return value_to(out, leaf.value);
      }
      case PredicateKind::Like:
        if (!column_to(out, leaf.column, true)) return false;
        out_.reads.back().bytes = !ascii(leaf.pattern);
        out += " LIKE ";
        quoted_to(out, leaf.pattern, '\'');
        return true;
      case PredicateKind::IsNull:
        if (!column_to(out, leaf.column)) return false;
        out_.reads.back().bytes = false;
        out += leaf.is_null ? " IS NULL" : " IS NOT NULL";
        return true;
      case PredicateKind::In: {
        if (!column_to(out, leaf.column)) return false;
        bool plain = true;
        for (const SqlValue& v : leaf.values) plain = plain && plain_literal(v);
        out_.reads.back().bytes = !plain;
        out += " IN (";
        for (std::size_t i = 0; i < leaf.values.size(); ++i) {
          if (i) out += ", ";
          if (!value_to(out, leaf.values[i])) return false;
        }
        out += ')';
        return true;
      }
      default: return false;
    }
  }

  // A condition tree, every node in parentheses; walked with a stack, as a
  // long OR chain nests as deep as it is long.
  bool condition_to(std::string& out, std::uint32_t root) {
    struct Visit {
      std::uint32_t node;
      std::uint8_t stage;
    };
    std::vector<Visit> stack{{root, 0}};
    while (!stack.empty()) {
      Visit& v = stack.back();
      const SqlPredicate& node = st_.nodes[v.node];
      switch (node.kind) {
        case PredicateKind::And:
        case PredicateKind::Or:
          if (v.stage == 0) {
            out += '(';
            v.stage = 1;
            stack.push_back({node.left, 0});
          } else if (v.stage == 1) {
            out += node.kind == PredicateKind::And ? " AND " : " OR ";
            v.stage = 2;
            stack.push_back({node.right, 0});
          } else {
            out += ')';
            stack.pop_back();
          }
          break;
        case PredicateKind::Not:
          if (v.stage == 0) {
            out += "(NOT ";
            v.stage = 1;
            stack.push_back({node.left, 0});
          } else {
            out += ')';
            stack.pop_back();
          }
          break;
        case PredicateKind::AggregateCompare: return false;
        default: {
          const SqlPredicate leaf = node;
          stack.pop_back();
          out += '(';
          if (!leaf_to(out, leaf)) return false;
          out += ')';
          break;
        }
      }
    }
    return true;
  }

  bool from_to(std::string& out) {
    out += " FROM ";
    quoted_to(out, st_.from, '"');
    if (st_.from_alias) {
      out += " AS ";
      quoted_to(out, *st_.from_alias, '"');
    }
    if (st_.join) {
      out += " JOIN ";
      quoted_to(out, st_.join->table, '"');
      if (st_.join->alias) {
        out += " AS ";
        quoted_to(out, *st_.join->alias, '"');
      }
      out += " ON ";
      if (!column_to(out, st_.join->on_left)) return false;
      out_.reads.back().paired = true;
      out += " = ";
      if (!column_to(out, st_.join->on_right)) return false;
      out_.reads.back().paired = true;
    }
    if (st_.where) {
      out += " WHERE ";
      if (!condition_to(out, *st_.where)) return false;
    }
    return true;
  }

  void limit_to(std::string& out) const {
    if (!st_.limit) return;
    out += " LIMIT ";
    out += *st_.limit;
  }

  std::string item_name(const SelectItem& item) const {
    if (item.alias) return std::string(*item.alias);
    if (item.kind == SelectItem::Kind::Aggregate) return std::string(aggregate_output_name(item.aggregate.kind));
    return std::string(item.column.name);
  }

  // Rows in table order, or sorted stably by one column, DESC turning the
  // sorted rows around, ties too.
  bool plain() {
    std::string& sql = out_.sql;
    sql = "SELECT ";
    for (std::size_t i = 0; i < st_.items.size(); ++i) {
      const SelectItem& item = st_.items[i];
      if (i) sql += ", ";
      if (!column_to(sql, item.column, false, false)) return false;
      const std::string name = item_name(item);
      for (const std::string& seen : out_.names)
        if (seen == name) return false;
      out_.names.push_back(name);
    }
    out_.width = st_.items.size();
    // Rows picked by a condition, all of them in table order: SQLite picks
    // them by its best plan and they are sorted after (under an ORDER BY
    // rowid it would scan the table in order rather than seek an index).
    if (st_.where && !st_.order_by && !st_.limit) {
      sql += ", ";
      rowid_to(sql, 0);
      out_.sort_by_rowid = true;
      return from_to(sql);
    }
    if (!from_to(sql)) return false;
    sql += " ORDER BY ";
    const bool descending = st_.order_by && st_.order_by->descending;
    if (st_.order_by) {
      // An output alias names its column first, as in the translation.
      SqlColumn order = st_.order_by->column;
      if (!order.qualifier) {
        for (const SelectItem& item : st_.items) {
          if (item.alias && same_name(*item.alias, order.name)) {
            order = item.column;
            break;
          }
        }
      }
      if (!column_to(sql, order)) return false;
      sql += descending ? " DESC, " : ", ";
    }
    rowid_to(sql, 0);
    if (descending) sql += " DESC";
    limit_to(sql);
    return true;
  }

  // Each value once, from its first row, in the order those rows come
  // unless ordered by the value itself.
  bool distinct() {
    if (st_.items.size() != 1) return false;
    const SelectItem& item = st_.items.front();
    if (st_.order_by) {
      const SqlColumn& o = st_.order_by->column;
      const bool by_alias = !o.qualifier && item.alias && same_name(*item.alias, o.name);
      if (!by_alias && (!same_name(o.name, item.column.name) || side(o) != side(item.column))) return false;
    }
    std::string& sql = out_.sql;
    std::string key;
    if (!column_to(key, item.column)) return false;
    // The values are answered, unless an order and a limit cut them.
    out_.reads.back().bytes = st_.order_by && st_.limit;
    sql = "SELECT " + key + ", MIN(";
    rowid_to(sql, 0);
    sql += ')';
    out_.width = 1;
    out_.shape = SqlHandover::Shape::Column;
    if (!from_to(sql)) return false;
    sql += " GROUP BY " + key + " ORDER BY ";
    sql += st_.order_by ? (st_.order_by->descending ? "1 DESC" : "1") : "2";
    limit_to(sql);
    return true;
  }

  bool one_aggregate() {
    if (st_.items.size() != 1 || st_.distinct) return false;
    std::string& sql = out_.sql;
    sql = "SELECT ";
    if (!aggregate_to(sql, st_.items.front().aggregate)) return false;
    out_.width = 1;
    out_.shape = SqlHandover::Shape::One;
    if (!from_to(sql)) return false;
    limit_to(sql);
    return true;
  }

  // Groups in the order their first rows come, each answering its key as
  // that row holds it; an ORDER BY sorts them stably, DESC turning them
  // around.
  bool grouped() {
    if (st_.distinct) return false;
    const SqlColumn& key = *st_.group_by;
    const SelectItem* aggregate = nullptr;
    std::optional<std::string_view> key_alias;
    std::size_t aggregate_at = 0;
    std::size_t key_at = 0;
    std::vector<std::size_t> key_reads;
    std::string& sql = out_.sql;
    sql = "SELECT ";
    for (std::size_t i = 0; i < st_.items.size(); ++i) {
      const SelectItem& item = st_.items[i];
      if (i) sql += ", ";
      if (item.kind == SelectItem::Kind::Aggregate) {
        if (aggregate) return false;
        aggregate = &item;
        aggregate_at = i + 1;
        if (!aggregate_to(sql, item.aggregate)) return false;
      } else {
        if (!same_name(item.column.name, key.name)) return false;
        key_alias = item.alias;
        key_at = i + 1;
        if (!column_to(sql, key)) return false;
        key_reads.push_back(out_.reads.size() - 1);
      }
      const std::string name = item_name(item);
      for (const std::string& seen : out_.names)
        if (seen == name) return false;
      out_.names.push_back(name);
    }
    if (!aggregate) return false;
    out_.width = st_.items.size();
    sql += ", MIN(";
    rowid_to(sql, 0);
    sql += ')';
    const std::size_t first_row_at = st_.items.size() + 1;
    if (!from_to(sql)) return false;
    sql += " GROUP BY ";
    if (!column_to(sql, key)) return false;
    key_reads.push_back(out_.reads.size() - 1);
    const std::string_view agg_name = aggregate->alias ? *aggregate->alias : std::string_view{};
    const std::string_view key_name = key_alias ? *key_alias : key.name;
    if (st_.having) {
      const SqlPredicate& node = st_.nodes[*st_.having];
      const SqlLeaf& leaf = st_.leaves[node.left];
      sql += " HAVING ";
      if (node.kind == PredicateKind::Compare) {
        const std::string_view agg_register =
            agg_name.empty() ? aggregate_output_name(aggregate->aggregate.kind) : agg_name;
        if (same_name(leaf.column.name, agg_register)) {
          if (!aggregate_to(sql, aggregate->aggregate)) return false;
        } else if (same_name(leaf.column.name, key.name) || same_name(leaf.column.name, key_name)) {
          if (!column_to(sql, key)) return false;
          out_.reads.back().bytes = !plain_literal(leaf.value);
        } else {
          return false;
        }
      } else if (node.kind == PredicateKind::AggregateCompare) {
        if (!aggregate_to(sql, leaf.aggregate)) return false;
      } else {
        return false;
      }
      if (leaf.value.kind != SqlValue::Kind::Str && leaf.value.kind != SqlValue::Kind::Num) return false;
      sql += ' ';
      sql += leaf.op;
      sql += ' ';
      if (!value_to(sql, leaf.value)) return false;
    }
    sql += " ORDER BY ";
    bool descending = false;
    if (st_.order_by) {
      const SqlColumn& o = st_.order_by->column;
      descending = st_.order_by->descending;
      std::size_t at = 0;
      if (!agg_name.empty() && same_name(o.name, agg_name))
        at = aggregate_at;
      else if ((same_name(o.name, key.name) || same_name(o.name, key_name)) && key_at != 0)
        at = key_at;
      else if (same_name(o.name, key.name) || same_name(o.name, key_name)) {
        // The key sorts the groups though no output column shows it.
        if (!column_to(sql, key)) return false;
        sql += descending ? " DESC, " : ", ";
      } else {
        return false;
      }
      if (at != 0) sql += std::to_string(at) + (descending ? " DESC, " : ", ");
    }
    sql += std::to_string(first_row_at);
    if (descending) sql += " DESC";
    limit_to(sql);
    // Keys answered show a text that is not UTF-8, unless an order and a
    // limit cut the groups.
    if (key_at != 0 && !(st_.order_by && st_.limit))
      for (std::size_t r : key_reads) out_.reads[r].bytes = false;
    return true;
  }

  const SqlSelect& st_;
  SqlHandover out_;
};

}  // namespace handing

std::optional<SqlHandover> handover(std::string_view source) {
  const std::string_view cleaned = clean(source);
  // SQL text is read up to a zero byte.
  if (cleaned.find('\0') != std::string_view::npos) return std::nullopt;
  auto tokens = tokenize(cleaned);
  if (!tokens) return std::nullopt;
  auto parsed = parse(*tokens);
  if (!parsed) return std::nullopt;
  return handing::Writer(*parsed).run();
}

}  // namespace vesko::sql
