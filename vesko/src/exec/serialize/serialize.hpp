#pragma once
// The subtree under one node as a value, as JSON text or as XML text, read
// through four adapter operations (children, name, properties, default
// value) and what a document declares beyond them (`WholeForm`: an
// element's own text, written as the member "#text", a member's name, where
// properties stand among children, a row's fields). Every walk keeps its
// frames on the heap, so any depth is written without recursion, and the
// texts go straight into the caller's buffer.
//
// The module `serialize/` holds these walks (`JsonWriter`, `XmlWriter`,
// `ValueBuilder`, guarded where a child relation may loop), a node's XML
// fragment, and the token gathering below a sentence node (`collect_tokens`).
// `koine.hpp` writes subtrees and values as Markdown, HTML, plain text, pelta
// or CoNLL-U.
// It may call `adapter/` and `value/`.

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "adapter/adapter.hpp"
#include "value/value.hpp"
#include "value/xml_value.hpp"

namespace vesko::serialize {

// The number of a field name that reads as an unsigned 64-bit decimal
// integer (an optional "+", then digits only); none otherwise.
std::optional<std::uint64_t> field_number(std::string_view name);
// Whether the name is exactly the decimal text of the position (no sign, no
// leading zero).
bool is_position(std::string_view name, std::size_t position);

// Names seen so far among a node's fields: a short list scanned in place,
// a hash set once it grows past a few entries.
class NameSet {
 public:
  void clear() {
    small_.clear();
    // A set a large node grew is given up, not emptied: emptying walks all
    // its buckets, which every small node after it would pay again.
    if (!large_.empty()) large_ = {};
  }
  bool contains(std::string_view name) const {
    if (!large_.empty()) return large_.contains(name);
    for (std::string_view s : small_)
      if (s == name) return true;
    return false;
  }
  // The text must outlive the set's use.
  void add(std::string_view name) {
    if (large_.empty() && small_.size() < kSmall) {
      small_.push_back(name);
      return;
    }
    if (large_.empty()) large_.insert(small_.begin(), small_.end());
    large_.insert(name);
  }

 private:
  static constexpr std::size_t kSmall = 8;
  std::vector<std::string_view> small_;
  std::unordered_set<std::string_view> large_;
};

// The member that holds an element's own text beside its children and
// attributes, as XML-to-JSON converters name it.
inline constexpr std::string_view kTextMember = "#text";

// What a node's source says it is: an object (or map), an array, or
// nothing. Where it says, that decides whether the node is written as a
// record or a list, and an empty one as "{}" or "[]"; where it does not,
// the field names decide.
enum class SourceForm : std::uint8_t { Unknown, Record, List };

// Whether the node is a table row: a record of the names its header gives,
// as written and in column order, whatever they look like.
template <class Doc>
bool keyed_record(const Doc& doc, NodeId node) {
  if constexpr (requires { { doc.keyed_record(node) } -> std::same_as<bool>; }) return doc.keyed_record(node);
  else return false;
}

// Whether the node is an element read from markup: its attributes are values
// apart from its children, whatever their names.
template <class Doc>
bool markup_element(const Doc& doc, NodeId node) {
  if constexpr (requires { { doc.markup_element(node) } -> std::same_as<bool>; }) return doc.markup_element(node);
  else return false;
}

template <class Doc>
SourceForm source_form(const Doc& doc, NodeId node) {
  if (keyed_record(doc, node)) return SourceForm::Record;
  std::string_view word;
  std::optional<Value> type;
  if constexpr (requires { { doc.type_word(node) } -> std::convertible_to<std::string_view>; }) {
    word = doc.type_word(node);
  } else {
    type = doc.metadata(node, "type");
    if (!type || !type->is_text()) return SourceForm::Unknown;
    word = type->text();
  }
  if (word == "object" || word == "map") return SourceForm::Record;
  // A store's list or set (Redis) is a list as an array is.
  if (word == "array" || word == "list" || word == "set") return SourceForm::List;
  return SourceForm::Unknown;
}

// How a completed node's fields are written: as a list or a record, in
// which order, and which of a record's fields share one name (a repeated
// name is written once, holding the array of its fields' values in order).
struct FieldPlan {
  bool list = false;
  // The fields in their written order; empty when they keep their order.
  std::vector<std::size_t> order;
  // A record whose names repeat: member m holds the fields
  // members[starts[m]] .. members[starts[m + 1] - 1]. Empty otherwise.
  std::vector<std::size_t> members;
  std::vector<std::size_t> starts;

  bool grouped() const { return !starts.empty(); }
  std::size_t at(std::size_t i) const { return order.empty() ? i : order[i]; }
};

// Plans the fields of one node at a time, keeping its scratch between nodes.
class FieldPlanner {
 public:
  // `name(i)` is the name of field i (0 <= i < n) in the order the fields
  // came; n is at least 1.
  template <class Doc, class Name>
  const FieldPlan& plan(const Doc& doc, NodeId node, std::size_t n, const Name& name) {
    plan_.list = false;
    plan_.order.clear();
    plan_.members.clear();
    plan_.starts.clear();
    numbers_.clear();
    bool numeric = true;
    for (std::size_t i = 0; i < n && numeric; ++i) {
      const auto number = field_number(name(i));
      if (!number) numeric = false;
      else numbers_.push_back(*number);
    }
    // Fields with no names at all (a store's list or set items) ask the
    // source too: a list it says is a list is written as one.
    bool unnamed = !numeric;
    for (std::size_t i = 0; i < n && unnamed; ++i) unnamed = name(i).empty();
    // Only names that all read as numbers, or none, leave the form in doubt;
    // the source is asked then, and its answer stands over any guess.
    SourceForm form = numeric || unnamed ? source_form(doc, node) : SourceForm::Record;
    // A source whose type word is its own (a store's string key holding a
    // JSON array) says by a trait that nameless items are an array's.
    if (unnamed && form == SourceForm::Unknown && doc.has_trait(node, "array")) form = SourceForm::List;
    // An array's fields are its elements under their positions (children
    // and properties may come apart): in the order of their numbers.
    if (form != SourceForm::Record && n >= 2 && !std::is_sorted(numbers_.begin(), numbers_.end())) {
      plan_.order.resize(n);
      for (std::size_t i = 0; i < n; ++i) plan_.order[i] = i;
      std::stable_sort(plan_.order.begin(), plan_.order.end(),
                       [&](std::size_t a, std::size_t b) { return numbers_[a] < numbers_[b]; });
    }
    if (form == SourceForm::List) {
      plan_.list = true;
      return plan_;
    }
    if (form == SourceForm::Unknown) {
      bool list = true;
      for (std::size_t i = 0; i < n && list; ++i) list = is_position(name(plan_.at(i)), i);
      if (list) {
        plan_.list = true;
        return plan_;
      }
    }
    group_repeats(n, name);
    return plan_;
  }

 private:
  template <class Name>
  void group_repeats(std::size_t n, const Name& name) {
    if (n < 2) return;
    seen_.clear();
    bool repeats = false;
    for (std::size_t i = 0; i < n && !repeats; ++i) {
      const std::string_view s = name(plan_.at(i));
      if (seen_.contains(s)) repeats = true;
      else seen_.add(s);
    }
    if (!repeats) return;
    // Members in the order their names first come, each its fields in order:
    // each field's member, then the fields placed by their members' counts.
    member_.clear();
    plan_.starts.clear();
    heads_.clear();
    if (n <= kLinear) {
      // A few fields: their members found by a scan of the names met.
      for (std::size_t i = 0; i < n; ++i) {
        const std::string_view s = name(plan_.at(i));
        std::size_t m = 0;
        while (m < heads_.size() && heads_[m] != s) ++m;
        if (m == heads_.size()) {
          heads_.push_back(s);
          plan_.starts.push_back(0);
        }
        member_.push_back(m);
        ++plan_.starts[m];
      }
    } else {
      if (!member_of_.empty()) member_of_ = {};
      for (std::size_t i = 0; i < n; ++i) {
        const auto [it, fresh] = member_of_.try_emplace(name(plan_.at(i)), plan_.starts.size());
        if (fresh) plan_.starts.push_back(0);
        member_.push_back(it->second);
        ++plan_.starts[it->second];
      }
    }
    std::size_t at = 0;
    for (std::size_t& start : plan_.starts) {
      const std::size_t count = start;
      start = at;
      at += count;
    }
    plan_.starts.push_back(n);
    plan_.members.assign(n, 0);
    fill_.assign(plan_.starts.begin(), plan_.starts.end() - 1);
    for (std::size_t i = 0; i < n; ++i) plan_.members[fill_[member_[i]]++] = plan_.at(i);
  }

  FieldPlan plan_;
  std::vector<std::uint64_t> numbers_;
  NameSet seen_;
  static constexpr std::size_t kLinear = 16;
  std::unordered_map<std::string_view, std::size_t> member_of_;
  std::vector<std::string_view> heads_;
  std::vector<std::size_t> member_, fill_;
};

// The fields whose names are none of the exclusions, in order, in the
// input's storage; `seen` is scratch the caller may keep between calls.
inline std::vector<Property> drop_excluded_fields(std::vector<Property> fields,
                                                  std::span<const std::string_view> exclusions, NameSet& seen) {
  if (fields.empty() || exclusions.empty()) return fields;
  seen.clear();
  for (std::string_view name : exclusions) seen.add(name);
  std::erase_if(fields, [&](const Property& p) { return seen.contains(p.name); });
  return fields;
}

inline std::vector<Property> drop_excluded_fields(std::vector<Property> fields,
                                                  std::span<const std::string_view> exclusions) {
  NameSet seen;
  return drop_excluded_fields(std::move(fields), exclusions, seen);
}

namespace detail {

// The children of the frames on the walk's path, one shared list: a frame's
// children occupy [at, end), pushed when it opens and dropped when it closes.
template <class Doc>
void append_children(const Doc& doc, NodeId node, std::vector<NodeId>& kids) {
  adapter::for_each_child(doc, node, [&](NodeId c) { kids.push_back(c); });
}

// Guards a walk over an adapter whose child relation may loop: a child that
// is already on the path from the start node is not entered again.
template <class Doc>
class PathGuard {
 public:
  bool enter(NodeId node) {
    if constexpr (adapter::children_form_tree<Doc>) {
      return true;
    } else {
      return on_path_.insert(node).second;
    }
  }
  void leave(NodeId node) {
    if constexpr (!adapter::children_form_tree<Doc>) on_path_.erase(node);
  }
  void clear() {
    if constexpr (!adapter::children_form_tree<Doc>) on_path_.clear();
  }

 private:
  std::unordered_set<NodeId> on_path_;
};

// What a document declares of how its nodes are written whole (see
// `WholeForm`): asked statically of a document type that declares it, of a
// box once per walk, never of any other.
template <class Doc>
bool writes_own_text(const Doc& doc) {
  if constexpr (requires { { doc.writes_own_text() } -> std::same_as<bool>; }) return doc.writes_own_text();
  else return adapter::WritesOwnText<Doc>;
}
template <class Doc>
bool names_members(const Doc& doc) {
  if constexpr (requires { { doc.names_members() } -> std::same_as<bool>; }) return doc.names_members();
  else return adapter::NamesMembers<Doc>;
}
template <class Doc>
bool places_members(const Doc& doc) {
  if constexpr (requires { { doc.places_members() } -> std::same_as<bool>; }) return doc.places_members();
  else return adapter::PlacesMembers<Doc>;
}
template <class Doc>
bool widens_properties(const Doc& doc) {
  if constexpr (requires { { doc.widens_properties() } -> std::same_as<bool>; }) return doc.widens_properties();
  else return adapter::WidensProperties<Doc>;
}

// The properties a node is written whole with: the document's own list
// where it gives one (`widened` says whether it may), else `properties`.
template <class Doc>
std::vector<Property> whole_properties(const Doc& doc, NodeId node, bool widened) {
  if constexpr (adapter::WidensProperties<Doc>) {
    if (widened) {
      std::vector<Property> out;
      if (doc.whole_properties(node, out)) return out;
    }
  }
  return doc.properties(node);
}

// The name a child is written under in its parent: the document's member
// name where it gives one (`named` says whether it may), else its name.
template <class Doc>
AdapterText member_name(const Doc& doc, NodeId child, bool named) {
  if constexpr (adapter::NamesMembers<Doc>) {
    if (named) {
      if (AdapterText t = doc.member_name(child)) return t;
    }
  }
  return doc.name(child);
}

// White space alone between elements is no text.
inline bool blank_text(std::string_view t) {
  return t.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// The node's own text around its children, appended to `pieces`: one
// piece before each child and one after the last, empty where there is
// none; white space alone between elements is no text.
template <class Doc>
void own_texts(const Doc& doc, NodeId node, std::span<const NodeId> kids, std::vector<std::string_view>& pieces) {
  const std::size_t at = pieces.size();
  if constexpr (adapter::WritesOwnText<Doc>) doc.own_texts(node, kids, pieces);
  // A document that says less says nothing more.
  pieces.resize(at + kids.size() + 1);
  for (std::size_t i = at; i < pieces.size(); ++i) {
    if (blank_text(pieces[i])) pieces[i] = {};
  }
}

// The node's own text beside its children, its pieces in document order,
// appended to `out`; `scratch` is the caller's, kept between calls.
template <class Doc>
void append_own_text(const Doc& doc, NodeId node, std::span<const NodeId> kids, std::vector<std::string_view>& scratch,
                     std::string& out) {
  scratch.clear();
  detail::own_texts(doc, node, kids, scratch);
  for (std::string_view piece : scratch) out.append(piece);
}

// The order in which a node's fields are written where the document keeps
// its properties apart from its children: `fields` holds the children's
// fields then the properties' (`properties` of them, the last ones), and
// `places[i]` says how many children come before property i. Empty where the
// fields keep their order.
inline void member_order(std::size_t fields, std::size_t properties, std::span<const std::uint32_t> places,
                         std::vector<std::size_t>& order) {
  order.clear();
  const std::size_t children = fields - properties;
  bool moved = false;
  std::size_t child = 0;
  for (std::size_t p = 0; p < properties; ++p) {
    const std::size_t before = p < places.size() ? std::min<std::size_t>(places[p], children) : children;
    if (before < children) moved = true;
    while (child < before) order.push_back(child++);
    order.push_back(children + p);
  }
  while (child < children) order.push_back(child++);
  if (!moved) order.clear();
}

}  // namespace detail

// Writes the JSON text of subtrees. One writer serves many nodes and keeps
// its scratch lists between them.
template <class Doc>
class JsonWriter {
 public:
  explicit JsonWriter(const Doc& doc)
      : doc_(doc),
        own_text_(detail::writes_own_text(doc)),
        named_(detail::names_members(doc)),
        placed_(detail::places_members(doc)),
        widened_(detail::widens_properties(doc)) {}

  // Appends the JSON text of the subtree under `node` to `out`.
  void write(NodeId node, std::string& out) {
    out_ = &out;
    guard_.clear();
    guard_.enter(node);
    open(node);
    while (!frames_.empty()) {
      const std::size_t top = frames_.size() - 1;
      Frame& f = frames_[top];
      if (f.next < f.kids_end) {
        const NodeId child = kids_[f.next++];
        if (!guard_.enter(child)) continue;
        const std::size_t name_at = names_.size();
        const AdapterText name = detail::member_name(doc_, child, named_);
        if (name) names_.append(name.view());
        begin_field(top, name_at, names_.size() - name_at);
        open(child);
        continue;
      }
      complete(top);
    }
  }

 private:
  enum class Form : std::uint8_t { Empty, List, Record };
  struct Field {
    std::size_t name_at, name_len;  // in names_
    std::size_t begin, end;         // the value's text in *out_
  };
  struct Frame {
    NodeId node;
    std::size_t next, kids_end, kids_at;
    std::size_t start;      // where the node's text begins in *out_
    std::size_t fields_at;  // its fields in fields_
    std::size_t names_at;   // its names in names_
    Form form;
  };

  std::string_view name_of(const Field& f) const { return std::string_view(names_).substr(f.name_at, f.name_len); }

  void open(NodeId node) {
    const std::size_t kids_at = kids_.size();
    detail::append_children(doc_, node, kids_);
    frames_.push_back(Frame{node, kids_at, kids_.size(), kids_at, out_->size(), fields_.size(), names_.size(), Form::Empty});
  }

  void write_key(std::string_view name) {
    value::append_json_quoted(name, *out_);
    out_->append(": ");
  }

  // Writes what goes before the next field's value, guessing the list form
  // while the names are the positions in order, and records the field.
  void begin_field(std::size_t frame, std::size_t name_at, std::size_t name_len) {
    Frame& f = frames_[frame];
    const std::string_view name = std::string_view(names_).substr(name_at, name_len);
    const std::size_t k = fields_.size() - f.fields_at;
    if (k == 0) {
      if (name == "0") {
        out_->push_back('[');
        f.form = Form::List;
      } else {
        out_->push_back('{');
        write_key(name);
        f.form = Form::Record;
      }
    } else if (f.form == Form::List && is_position(name, k)) {
      out_->append(", ");
    } else {
      if (f.form == Form::List) rewrite(frame, false, nullptr);
      out_->append(", ");
      write_key(name);
    }
    fields_.push_back(Field{name_at, name_len, out_->size(), out_->size()});
  }

  // Rewrites the frame's text from its fields: as a list or a record, in
  // the given order (field order without one). The text is left open (no
  // closing bracket) and the fields' spans are updated.
  void rewrite(std::size_t frame, bool as_list, const std::vector<std::size_t>* order) {
    Frame& f = frames_[frame];
    const std::size_t n = fields_.size() - f.fields_at;
    scratch_.clear();
    scratch_.push_back(as_list ? '[' : '{');
    moved_.clear();
    moved_.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      const Field& field = fields_[f.fields_at + (order ? (*order)[i] : i)];
      if (i > 0) scratch_.append(", ");
      if (!as_list) {
        value::append_json_quoted(name_of(field), scratch_);
        scratch_.append(": ");
      }
      const std::size_t begin = f.start + scratch_.size();
      scratch_.append(*out_, field.begin, field.end - field.begin);
      moved_.push_back(Field{field.name_at, field.name_len, begin, f.start + scratch_.size()});
    }
    out_->resize(f.start);
    out_->append(scratch_);
    std::copy(moved_.begin(), moved_.end(), fields_.begin() + static_cast<std::ptrdiff_t>(f.fields_at));
    f.form = as_list ? Form::List : Form::Record;
  }

  void complete(std::size_t frame) {
    Frame& f = frames_[frame];
    const std::size_t children = fields_.size() - f.fields_at;
    // Properties named like a child are dropped: the child is that member;
    // but an element's attribute is a value of its own beside a child of
    // its name, the two grouped as repeated children are. Properties of one
    // name are the node's own fields (a header that names two columns
    // alike), grouped so too.
    std::vector<Property> props = detail::whole_properties(doc_, f.node, widened_);
    if (!props.empty()) {
      const bool apart = markup_element(doc_, f.node);
      // The set holds views of the children's names in names_: reserved
      // first, so that appending the properties' names leaves them in place.
      std::size_t room = 0;
      for (const Property& p : props) room += p.name.size();
      names_.reserve(names_.size() + room);
      seen_.clear();
      if (!apart) {
        for (std::size_t i = f.fields_at; i < fields_.size(); ++i) seen_.add(name_of(fields_[i]));
      }
      for (const Property& p : props) {
        if (!apart && seen_.contains(p.name)) continue;
        const std::size_t at = names_.size();
        names_.append(p.name);
        begin_field(frame, at, p.name.size());
        value::write_json(p.value, *out_);
        fields_.back().end = out_->size();
      }
    }
    Frame& g = frames_[frame];
    bool reordered = false;
    if (placed_ && fields_.size() - g.fields_at > children) reordered = place_members(frame, children);
    if (own_text_ && fields_.size() > frames_[frame].fields_at) write_own_text(frame);
    const std::size_t n = fields_.size() - frames_[frame].fields_at;
    if (n == 0) {
      if (std::optional<Value> v = doc_.default_value(g.node)) {
        value::write_json(*v, *out_);
      } else {
        const SourceForm form = source_form(doc_, g.node);
        out_->append(form == SourceForm::Record ? "{}" : form == SourceForm::List ? "[]" : "null");
      }
    } else {
      finish_fields(frame, n, reordered);
    }
    pop(frame);
  }

  // Puts the properties among the children where the document says they
  // stand; whether the fields moved (their text is then to be written anew).
  bool place_members(std::size_t frame, std::size_t children) {
    const Frame& f = frames_[frame];
    places_.clear();
    if constexpr (adapter::PlacesMembers<Doc>) {
      if (!doc_.member_places(f.node, places_)) return false;
    } else {
      return false;
    }
    const std::size_t n = fields_.size() - f.fields_at;
    detail::member_order(n, n - children, places_, order_);
    if (order_.empty()) return false;
    moved_.clear();
    for (std::size_t i : order_) moved_.push_back(fields_[f.fields_at + i]);
    std::copy(moved_.begin(), moved_.end(), fields_.begin() + static_cast<std::ptrdiff_t>(f.fields_at));
    return true;
  }

  // The element's own text beside its children and attributes, as the
  // member "#text" after them, unless a field holds that name already.
  void write_own_text(std::size_t frame) {
    const Frame& f = frames_[frame];
    text_.clear();
    detail::append_own_text(doc_, f.node, std::span<const NodeId>(kids_).subspan(f.kids_at, f.kids_end - f.kids_at),
                            pieces_, text_);
    if (text_.empty()) return;
    for (std::size_t i = f.fields_at; i < fields_.size(); ++i) {
      if (name_of(fields_[i]) == kTextMember) return;
    }
    const std::size_t at = names_.size();
    names_.append(kTextMember);
    begin_field(frame, at, kTextMember.size());
    value::append_json_quoted(text_, *out_);
    fields_.back().end = out_->size();
  }

  void finish_fields(std::size_t frame, std::size_t n, bool reordered) {
    const Frame& f = frames_[frame];
    const FieldPlan& plan = planner_.plan(doc_, f.node, n, [&](std::size_t i) { return name_of(fields_[f.fields_at + i]); });
    if (plan.grouped()) {
      write_grouped(frame, plan);
      return;
    }
    if (reordered || !plan.order.empty() || plan.list != (f.form == Form::List)) {
      rewrite(frame, plan.list, plan.order.empty() ? nullptr : &plan.order);
    }
    out_->push_back(plan.list ? ']' : '}');
  }

  // Writes the frame's text again as a record whose repeated names are
  // written once, each holding the array of its fields' texts, and closes it.
  void write_grouped(std::size_t frame, const FieldPlan& plan) {
    const Frame& f = frames_[frame];
    scratch_.clear();
    scratch_.push_back('{');
    for (std::size_t m = 0; m + 1 < plan.starts.size(); ++m) {
      const std::size_t begin = plan.starts[m], end = plan.starts[m + 1];
      if (m > 0) scratch_.append(", ");
      value::append_json_quoted(name_of(fields_[f.fields_at + plan.members[begin]]), scratch_);
      scratch_.append(": ");
      if (end - begin > 1) scratch_.push_back('[');
      for (std::size_t k = begin; k < end; ++k) {
        if (k > begin) scratch_.append(", ");
        const Field& field = fields_[f.fields_at + plan.members[k]];
        scratch_.append(*out_, field.begin, field.end - field.begin);
      }
      if (end - begin > 1) scratch_.push_back(']');
    }
    scratch_.push_back('}');
    out_->resize(f.start);
    out_->append(scratch_);
  }

  void pop(std::size_t frame) {
    const Frame f = frames_[frame];
    guard_.leave(f.node);
    kids_.resize(f.kids_at);
    fields_.resize(f.fields_at);
    names_.resize(f.names_at);
    frames_.pop_back();
    if (!frames_.empty()) fields_.back().end = out_->size();
  }

  const Doc& doc_;
  std::string* out_ = nullptr;
  std::vector<Frame> frames_;
  std::vector<NodeId> kids_;
  std::vector<Field> fields_;
  std::vector<Field> moved_;
  std::string names_;
  std::string scratch_;
  NameSet seen_;
  FieldPlanner planner_;
  detail::PathGuard<Doc> guard_;
  std::string text_;
  std::vector<std::string_view> pieces_;
  std::vector<std::uint32_t> places_;
  std::vector<std::size_t> order_;
  const bool own_text_, named_, placed_, widened_;
};

namespace detail {

// An attribute value between double quotes: the markup characters as
// entities, and tab, line feed and carriage return as character references,
// which a reader's attribute normalisation would turn into spaces.
inline void xml_attribute_to(std::string& out, std::string_view text) {
  std::size_t from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\t' && c != '\n' && c != '\r' && c != '"') continue;
    xml_escape_to(out, text.substr(from, i - from));
    out.append(c == '\t' ? "&#9;" : c == '\n' ? "&#10;" : c == '\r' ? "&#13;" : "&quot;");
    from = i + 1;
  }
  xml_escape_to(out, text.substr(from));
}

// The prefix of a qualified name ("" for none).
inline std::string_view name_prefix(std::string_view name) {
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
}

// The prefix an attribute named so declares ("" for the default namespace),
// none when it declares none.
inline std::optional<std::string_view> declared_prefix(std::string_view attribute) {
  if (attribute == "xmlns") return std::string_view();
  if (attribute.starts_with("xmlns:")) return attribute.substr(6);
  return std::nullopt;
}

// Prefixes met, each kept as its own text: a few scanned in place, their
// texts' room kept from one use to the next; a hash set past them.
class PrefixSet {
 public:
  void clear() {
    used_ = 0;
    if (!large_.empty()) large_ = {};
  }
  void add(std::string_view p) {
    if (contains(p)) return;
    if (large_.empty() && used_ < kSmall) {
      if (used_ == small_.size()) small_.emplace_back();
      small_[used_++].assign(p);
      return;
    }
    if (large_.empty()) large_.insert(small_.begin(), small_.begin() + static_cast<std::ptrdiff_t>(used_));
    large_.emplace(p);
  }
  bool contains(std::string_view p) const {
    if (!large_.empty()) return large_.contains(std::string(p));
    for (std::size_t i = 0; i < used_; ++i)
      if (small_[i] == p) return true;
    return false;
  }

 private:
  static constexpr std::size_t kSmall = 8;
  std::vector<std::string> small_;
  std::size_t used_ = 0;
  std::unordered_set<std::string> large_;
};

}  // namespace detail

// Writes the XML text of subtrees: each node one element, its children's
// elements in order, then its properties not named like a named child, or,
// with neither, its default value's escaped text. An element read from
// markup is written as it was read: its attributes as attributes, its own
// text and children in document order, and on the outermost element the
// namespace declarations of its ancestors that its names use.
template <class Doc>
class XmlWriter {
 public:
  explicit XmlWriter(const Doc& doc)
      : doc_(doc),
        own_text_(detail::writes_own_text(doc)),
        named_(detail::names_members(doc)),
        widened_(detail::widens_properties(doc)) {}

  // Appends the element of the subtree under `node`, named `tag`.
  void write(NodeId node, std::string_view tag, std::string& out) {
    out_ = &out;
    if constexpr (requires { doc_.default_text(node); }) {
      // Where the lent text is the subtree's, it and as much again for the
      // markup are reserved once: growing by copying would touch every byte
      // twice or more.
      if (const std::optional<std::string_view> t = doc_.default_text(node)) out.reserve(out.size() + 2 * t->size());
    }
    guard_.clear();
    guard_.enter(node);
    names_.clear();
    names_.append(tag);
    used_prefixes_.clear();
    declared_.clear();
    bound_outside_.clear();
    unbound_outside_.clear();
    open(node, 0, tag.size());
    const bool markup_top = frames_.back().markup;
    const std::size_t declarations_at = start_tag_end_;
    while (!frames_.empty()) {
      Frame& f = frames_.back();
      if (f.next < f.kids_end) {
        const NodeId child = kids_[f.next++];
        if (!guard_.enter(child)) continue;
        f.any_child = true;
        // The element's own text before this child, where it stands.
        if (own_text_ || f.markup) xml_escape_to(*out_, pieces_[f.pieces_at + (f.next - 1 - f.kids_at)]);
        const AdapterText name = detail::member_name(doc_, child, named_);
        if (!name) {
          open(child, kItem, 0);
          continue;
        }
        // The name stays in names_ until the parent completes: its
        // properties are checked against it.
        const std::size_t at = names_.size();
        names_.append(name.view());
        child_names_.push_back({at, name.view().size()});
        if (xml_element_name_view(name.view()).data() == name.view().data()) open(child, at, name.view().size());
        else open(child, kItem, 0);
        continue;
      }
      complete();
    }
    if (markup_top) declare_namespaces(node, declarations_at);
  }

  // The node's XML fragment: its element under its name made an element
  // name; a nameless node gives its children's elements one after another.
  void write_fragment(NodeId node, std::string& out) {
    if (const AdapterText name = doc_.name(node)) {
      write(node, xml_element_name_view(name.view()), out);
      return;
    }
    std::vector<NodeId> kids;
    detail::append_children(doc_, node, kids);
    for (NodeId child : kids) {
      const AdapterText name = doc_.name(child);
      write(child, name ? xml_element_name_view(name.view()) : std::string_view("item"), out);
    }
  }

 private:
  static constexpr std::size_t kItem = static_cast<std::size_t>(-1);
  struct Frame {
    NodeId node;
    std::size_t next, kids_end, kids_at;
    std::size_t tag_at, tag_len;  // in names_; kItem: the tag "item"
    std::size_t names_at;         // names_ of its children start here
    std::size_t child_names_at;   // its named children in child_names_
    std::size_t pieces_at;        // its own text around its children in pieces_
    bool any_child;  // a child was written
    bool markup;     // an element read from markup, written as it was read
  };

  std::string_view tag_of(const Frame& f) const {
    return f.tag_at == kItem ? std::string_view("item") : std::string_view(names_).substr(f.tag_at, f.tag_len);
  }

  void open(NodeId node, std::size_t tag_at, std::size_t tag_len) {
    const std::size_t kids_at = kids_.size();
    detail::append_children(doc_, node, kids_);
    const std::size_t pieces_at = pieces_.size();
    const bool markup = markup_element(doc_, node);
    if (markup) {
      // Its text as read, white space too: one piece before each child and
      // one after the last.
      if constexpr (adapter::WritesOwnText<Doc>) {
        doc_.own_texts(node, std::span<const NodeId>(kids_).subspan(kids_at), pieces_);
      }
      pieces_.resize(pieces_at + (kids_.size() - kids_at) + 1);
    } else if (own_text_) {
      detail::own_texts(doc_, node, std::span<const NodeId>(kids_).subspan(kids_at), pieces_);
    }
    frames_.push_back(Frame{node, kids_at, kids_.size(), kids_at, tag_at, tag_len, names_.size(), child_names_.size(),
                            pieces_at, false, markup});
    const std::string_view tag = tag_of(frames_.back());
    out_->push_back('<');
    out_->append(tag);
    if (markup) write_attributes(node, tag, frames_.size() == 1);
    start_tag_end_ = out_->size();
    out_->push_back('>');
  }

  // Calls f(name, text) for each of the node's text properties in order.
  template <class F>
  void each_text_property(NodeId node, F&& f) const {
    if constexpr (requires { doc_.each_property(node, [](std::string_view, std::string_view) {}); }) {
      doc_.each_property(node, f);
    } else {
      for (const Property& p : doc_.properties(node)) {
        if (p.value.is_text()) f(p.name, p.value.text());
      }
    }
  }

  // Whether a declaration binds the prefix where the element being opened
  // stands: on it or an element open above it, else on an ancestor of the
  // outermost (remembered for the writing).
  bool prefix_bound(std::string_view prefix) {
    if (prefix == "xml" || prefix == "xmlns") return true;
    const auto declares = [&](NodeId n) {
      bool found = false;
      each_text_property(n, [&](std::string_view name, std::string_view) {
        if (!found && detail::declared_prefix(name) == prefix) found = true;
      });
      return found;
    };
    for (auto f = frames_.rbegin(); f != frames_.rend(); ++f) {
      if (declares(f->node)) return true;
    }
    if (bound_outside_.contains(prefix)) return true;
    if (unbound_outside_.contains(prefix)) return false;
    std::optional<NodeId> up = doc_.parent(frames_.front().node);
    for (std::size_t depth = 0; up && depth < kMaxAncestors; ++depth, up = doc_.parent(*up)) {
      if (declares(*up)) {
        bound_outside_.add(prefix);
        return true;
      }
    }
    unbound_outside_.add(prefix);
    return false;
  }

  // An element's attributes in its start tag, in document order; the
  // prefixes its name and theirs use noted for the outermost element's
  // declarations. An attribute whose name XML cannot carry (an HTML '@click')
  // or whose prefix no declaration binds (an HTML 'x:y') is written under its
  // name made usable, each character that cannot stand there a '_', so the
  // element stays namespace-well-formed and keeps it an attribute.
  void write_attributes(NodeId node, std::string_view tag, bool top) {
    used_prefixes_.add(detail::name_prefix(tag));
    coerced_.clear();
    each_text_property(node, [&](std::string_view name, std::string_view text) {
      const bool writable = xml_element_name_view(name).data() == name.data();
      std::string_view prefix;
      if (writable) {
        if (const std::optional<std::string_view> declares = detail::declared_prefix(name)) {
          if (top) declared_.add(*declares);
        } else {
          prefix = detail::name_prefix(name);
        }
      }
      out_->push_back(' ');
      if (writable && (prefix.empty() || prefix_bound(prefix))) {
        if (!prefix.empty()) used_prefixes_.add(prefix);
        out_->append(name);
      } else {
        std::string usable;
        append_xml_attribute_name(usable, name);
        const std::string base = usable;
        const auto taken = [&](std::string_view candidate) {
          bool clash = std::find(coerced_.begin(), coerced_.end(), candidate) != coerced_.end();
          each_text_property(node, [&](std::string_view other, std::string_view) { clash = clash || other == candidate; });
          return clash;
        };
        for (int n = 2; taken(usable); ++n) usable = base + "_" + std::to_string(n);
        out_->append(usable);
        coerced_.push_back(std::move(usable));
      }
      out_->append("=\"");
      detail::xml_attribute_to(*out_, text);
      out_->push_back('"');
    });
  }

  // The declarations of the prefixes the written names use that the
  // outermost element does not declare itself, each from its nearest
  // ancestor declaring it, put into its start tag at `at`.
  void declare_namespaces(NodeId node, std::size_t at) {
    const std::optional<NodeId> parent = doc_.parent(node);
    if (!parent) return;
    // Siblings written one after another share their ancestors' scope: it is
    // gathered once for them.
    if (scope_of_ != parent) {
      gather_scope(*parent);
      scope_of_ = parent;
    }
    declarations_.clear();
    for (const auto& [prefix, declaration] : scope_) {
      if (used_prefixes_.contains(prefix) && !declared_.contains(prefix)) declarations_.append(declaration);
    }
    if (!declarations_.empty()) out_->insert(at, declarations_);
  }

  // The namespace declarations in force at `node`, each prefix's nearest,
  // as the text of its attribute; none for a default namespace undone.
  void gather_scope(NodeId node) {
    scope_.clear();
    detail::PrefixSet& found = found_;
    found.clear();
    std::optional<NodeId> up = node;
    // A parent chain that loops, or one deeper than any reader keeps, ends
    // the search.
    for (std::size_t depth = 0; up && depth < kMaxAncestors; ++depth, up = doc_.parent(*up)) {
      each_text_property(*up, [&](std::string_view name, std::string_view text) {
        const std::optional<std::string_view> prefix = detail::declared_prefix(name);
        if (!prefix || prefix == "xml" || found.contains(*prefix)) return;
        found.add(*prefix);
        // No namespace needs no declaration where none is in force.
        if (prefix->empty() && text.empty()) return;
        std::string declaration = " ";
        declaration.append(name);
        declaration.append("=\"");
        detail::xml_attribute_to(declaration, text);
        declaration.push_back('"');
        scope_.emplace_back(std::string(*prefix), std::move(declaration));
      });
    }
  }

  // Writes a property as an element; a text value in place.
  void write_property(std::string_view name, const Value* value, std::string_view text) {
    const std::string_view tag = xml_element_name_view(name);
    if (value != nullptr && !value->is_text()) {
      out_->append(value_to_xml(*value, tag));
      return;
    }
    out_->push_back('<');
    out_->append(tag);
    out_->push_back('>');
    xml_escape_to(*out_, value != nullptr ? value->text() : text);
    out_->append("</");
    out_->append(tag);
    out_->push_back('>');
  }

  // Whether a property of that name is written as a named child already.
  bool named_like_child(const Frame& f, std::string_view name) {
    const std::size_t n = child_names_.size() - f.child_names_at;
    if (n > 8) {
      if (!seen_filled_) {
        seen_.clear();
        for (std::size_t i = f.child_names_at; i < child_names_.size(); ++i) {
          seen_.add(std::string_view(names_).substr(child_names_[i].first, child_names_[i].second));
        }
        seen_filled_ = true;
      }
      return seen_.contains(name);
    }
    for (std::size_t i = f.child_names_at; i < child_names_.size(); ++i) {
      if (std::string_view(names_).substr(child_names_[i].first, child_names_[i].second) == name) return true;
    }
    return false;
  }

  void complete() {
    const Frame f = frames_.back();
    if (f.markup) {
      // Its text after its last child, or all of it where it has none.
      xml_escape_to(*out_, pieces_[f.pieces_at + (f.kids_end - f.kids_at)]);
      close(f);
      return;
    }
    bool any = f.any_child;
    // The element's own text after its last child; with neither children
    // nor attributes its text is its whole content, below.
    if (own_text_ && (any || has_properties(f.node))) xml_escape_to(*out_, pieces_[f.pieces_at + (f.kids_end - f.kids_at)]);
    if constexpr (requires { doc_.each_property(f.node, [](std::string_view, std::string_view) {}); }) {
      // Lent attribute texts: nothing is copied.
      seen_filled_ = false;
      doc_.each_property(f.node, [&](std::string_view name, std::string_view text) {
        if (named_like_child(f, name)) return;
        any = true;
        write_property(name, nullptr, text);
      });
    } else if (std::vector<Property> props = detail::whole_properties(doc_, f.node, widened_); !props.empty()) {
      // A property named like a named child is written once, as the child.
      excluded_.clear();
      for (std::size_t i = f.child_names_at; i < child_names_.size(); ++i) {
        excluded_.push_back(std::string_view(names_).substr(child_names_[i].first, child_names_[i].second));
      }
      props = drop_excluded_fields(std::move(props), excluded_, seen_);
      for (const Property& p : props) {
        any = true;
        write_property(p.name, &p.value, {});
      }
    }
    if (!any) {
      std::optional<std::string_view> lent;
      if constexpr (requires { doc_.default_text(f.node); }) lent = doc_.default_text(f.node);
      if (lent) {
        // A text the document lends is escaped where it stands.
        xml_escape_to(*out_, *lent);
      } else if (std::optional<Value> v = doc_.default_value(f.node)) {
        text_.clear();
        value::write_text(*v, text_);
        xml_escape_to(*out_, text_);
      }
    }
    close(f);
  }

  void close(const Frame& f) {
    out_->append("</");
    out_->append(tag_of(f));
    out_->push_back('>');
    guard_.leave(f.node);
    kids_.resize(f.kids_at);
    child_names_.resize(f.child_names_at);
    pieces_.resize(f.pieces_at);
    names_.resize(f.names_at);
    frames_.pop_back();
  }

  bool has_properties(NodeId node) const {
    if constexpr (requires { doc_.each_property(node, [](std::string_view, std::string_view) {}); }) {
      bool any = false;
      doc_.each_property(node, [&](std::string_view, std::string_view) { any = true; });
      return any;
    } else {
      return !detail::whole_properties(doc_, node, widened_).empty();
    }
  }

  const Doc& doc_;
  const bool own_text_, named_, widened_;
  std::vector<std::string_view> pieces_;
  std::string* out_ = nullptr;
  std::vector<Frame> frames_;
  std::vector<NodeId> kids_;
  std::vector<std::pair<std::size_t, std::size_t>> child_names_;
  std::vector<std::string_view> excluded_;
  std::string names_;
  std::string text_;
  NameSet seen_;
  bool seen_filled_ = false;
  detail::PathGuard<Doc> guard_;
  // The prefixes the written markup names use, those the outermost element
  // declares itself, and where the last start tag's name and attributes end.
  detail::PrefixSet used_prefixes_, declared_, found_, bound_outside_, unbound_outside_;
  std::vector<std::string> coerced_;
  std::string declarations_;
  // The declarations in force at the last outermost element's parent.
  std::optional<NodeId> scope_of_;
  std::vector<std::pair<std::string, std::string>> scope_;
  std::size_t start_tag_end_ = 0;
  static constexpr std::size_t kMaxAncestors = std::size_t{1} << 16;
};

// Builds the value of subtrees: fields from the children in order, then the
// properties not named like a field present; numeric names sorted, the
// names "0".."n-1" folded into a list; no field gives the default value.
template <class Doc>
class ValueBuilder {
 public:
  // With `columns_apart`, a table row whose header repeats a name keeps
  // each such column a field of its own, in column order, for the writers
  // of grids, which write it as that many columns.
  explicit ValueBuilder(const Doc& doc, bool columns_apart = false)
      : doc_(doc),
        own_text_(detail::writes_own_text(doc)),
        named_(detail::names_members(doc)),
        placed_(detail::places_members(doc)),
        widened_(detail::widens_properties(doc)),
        columns_apart_(columns_apart) {}

  Value build(NodeId node) {
    guard_.clear();
    guard_.enter(node);
    open(node);
    std::optional<Value> done;
    while (!frames_.empty()) {
      Frame& f = frames_.back();
      if (f.next < f.kids_end) {
        const NodeId child = kids_[f.next++];
        if (!guard_.enter(child)) continue;
        const AdapterText name = detail::member_name(doc_, child, named_);
        fields_.push_back(Field{name ? std::string(name.view()) : std::string(), Value::null()});
        open(child);
        continue;
      }
      Value v = complete();
      const Frame g = frames_.back();
      guard_.leave(g.node);
      kids_.resize(g.kids_at);
      fields_.resize(g.fields_at);
      frames_.pop_back();
      if (frames_.empty()) done = std::move(v);
      else fields_.back().value = std::move(v);
    }
    return done ? std::move(*done) : Value::null();
  }

 private:
  struct Frame {
    NodeId node;
    std::size_t next, kids_end, kids_at, fields_at;
  };

  void open(NodeId node) {
    const std::size_t kids_at = kids_.size();
    detail::append_children(doc_, node, kids_);
    frames_.push_back(Frame{node, kids_at, kids_.size(), kids_at, fields_.size()});
  }

  Value complete() {
    const Frame& f = frames_.back();
    const std::size_t children = fields_.size() - f.fields_at;
    std::vector<Property> props = detail::whole_properties(doc_, f.node, widened_);
    if (!props.empty()) {
      seen_.clear();
      // Reserve first: the set holds views of the field names.
      fields_.reserve(fields_.size() + props.size());
      // As in the JSON writer: only a child's name hides a property, and
      // never an element's attribute.
      const bool apart = markup_element(doc_, f.node);
      if (!apart) {
        for (std::size_t i = f.fields_at; i < fields_.size(); ++i) seen_.add(fields_[i].name);
      }
      for (Property& p : props) {
        if (!apart && seen_.contains(p.name)) continue;
        fields_.push_back(Field{std::move(p.name), std::move(p.value)});
      }
    }
    if (placed_ && fields_.size() - f.fields_at > children) place_members(f, children);
    if (own_text_ && fields_.size() > f.fields_at) add_own_text(f);
    const std::size_t n = fields_.size() - f.fields_at;
    if (n == 0) {
      if (std::optional<Value> v = doc_.default_value(f.node)) return std::move(*v);
      switch (source_form(doc_, f.node)) {
        case SourceForm::Record: return Value::of_record({});
        case SourceForm::List: return value::share_list({});
        case SourceForm::Unknown: break;
      }
      return Value::null();
    }
    auto first = fields_.begin() + static_cast<std::ptrdiff_t>(f.fields_at);
    const auto field = [&](std::size_t i) -> Field& { return first[static_cast<std::ptrdiff_t>(i)]; };
    const FieldPlan& plan = planner_.plan(doc_, f.node, n, [&](std::size_t i) -> std::string_view { return field(i).name; });
    if (plan.list) {
      std::vector<Value> items;
      items.reserve(n);
      for (std::size_t i = 0; i < n; ++i) items.push_back(std::move(field(plan.at(i)).value));
      return value::share_list(std::move(items));
    }
    Record record;
    if (plan.grouped() && !(columns_apart_ && keyed_record(doc_, f.node))) {
      record.reserve(plan.starts.size() - 1);
      for (std::size_t m = 0; m + 1 < plan.starts.size(); ++m) {
        const std::size_t begin = plan.starts[m], end = plan.starts[m + 1];
        Field& head = field(plan.members[begin]);
        if (end - begin == 1) {
          record.push_back(std::move(head));
          continue;
        }
        std::vector<Value> items;
        items.reserve(end - begin);
        for (std::size_t k = begin; k < end; ++k) items.push_back(std::move(field(plan.members[k]).value));
        record.push_back(Field{std::move(head.name), value::share_list(std::move(items))});
      }
    } else {
      record.reserve(n);
      for (std::size_t i = 0; i < n; ++i) record.push_back(std::move(field(plan.at(i))));
    }
    return Value::of_record(std::move(record));
  }

  // Puts the properties among the children where the document says they stand.
  void place_members(const Frame& f, std::size_t children) {
    places_.clear();
    if constexpr (adapter::PlacesMembers<Doc>) {
      if (!doc_.member_places(f.node, places_)) return;
    } else {
      return;
    }
    const std::size_t n = fields_.size() - f.fields_at;
    detail::member_order(n, n - children, places_, order_);
    if (order_.empty()) return;
    moved_.clear();
    for (std::size_t i : order_) moved_.push_back(std::move(fields_[f.fields_at + i]));
    std::move(moved_.begin(), moved_.end(), fields_.begin() + static_cast<std::ptrdiff_t>(f.fields_at));
  }

  // The element's own text as the member "#text" after its other fields,
  // unless one holds that name already.
  void add_own_text(const Frame& f) {
    std::string text;
    detail::append_own_text(doc_, f.node, std::span<const NodeId>(kids_).subspan(f.kids_at, f.kids_end - f.kids_at),
                            pieces_, text);
    if (text.empty()) return;
    for (std::size_t i = f.fields_at; i < fields_.size(); ++i) {
      if (fields_[i].name == kTextMember) return;
    }
    fields_.push_back(Field{std::string(kTextMember), Value::of_owned_text(std::move(text))});
  }

  const Doc& doc_;
  std::vector<Frame> frames_;
  std::vector<NodeId> kids_;
  std::vector<Field> fields_;
  std::vector<Field> moved_;
  NameSet seen_;
  FieldPlanner planner_;
  detail::PathGuard<Doc> guard_;
  std::vector<std::string_view> pieces_;
  std::vector<std::uint32_t> places_;
  std::vector<std::size_t> order_;
  const bool own_text_, named_, placed_, widened_, columns_apart_;
};

template <class Doc>
Value node_to_value(const Doc& doc, NodeId node) {
  return ValueBuilder<Doc>(doc).build(node);
}

template <class Doc>
std::string node_to_json_value(const Doc& doc, NodeId node) {
  std::string out;
  JsonWriter<Doc>(doc).write(node, out);
  return out;
}

template <class Doc>
std::string node_to_xml(const Doc& doc, NodeId node, std::string_view tag) {
  std::string out;
  XmlWriter<Doc>(doc).write(node, tag, out);
  return out;
}

template <class Doc>
std::string node_xml_fragment(const Doc& doc, NodeId node) {
  std::string out;
  XmlWriter<Doc>(doc).write_fragment(node, out);
  return out;
}

// The child names through `name`, one optional text per node, in order.
template <class Doc>
std::vector<std::optional<std::string>> child_names(const Doc& doc, const std::vector<NodeId>& nodes) {
  std::vector<std::optional<std::string>> out;
  out.reserve(nodes.size());
  for (NodeId n : nodes) out.push_back(doc.name(n).to_optional());
  return out;
}

// The "token" nodes below a sentence node in document order; a token's own
// children are not searched, nor anything more than 129 levels below.
template <class Doc>
void collect_tokens(const Doc& doc, NodeId start, std::vector<NodeId>& out, std::size_t depth = 0) {
  std::vector<std::pair<NodeId, std::size_t>> stack{{start, depth}};
  std::vector<NodeId> kids;
  detail::PathGuard<Doc> guard;
  while (!stack.empty()) {
    const auto [node, d] = stack.back();
    stack.pop_back();
    if (doc.name(node).is("token")) {
      out.push_back(node);
      continue;
    }
    if (d > 128) continue;
    if (!guard.enter(node)) continue;  // a looping child relation is walked once
    kids.clear();
    detail::append_children(doc, node, kids);
    for (std::size_t i = kids.size(); i-- > 0;) stack.push_back({kids[i], d + 1});
  }
}

}  // namespace vesko::serialize
