#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reflect/analyses.hpp"
#include "support/parsed_query.hpp"

namespace {

using namespace vesko;

// The condition of the query's last stage, a filter; an empty condition
// when the query did not parse as one.
Predicate filter_condition(const Query& q) {
  if (q.pipeline.empty()) return {};
  const auto* filter = std::get_if<Command::Filter>(&q.pipeline.back().stage);
  EXPECT_TRUE(filter != nullptr && filter->condition);
  return filter != nullptr && filter->condition ? *filter->condition : Predicate{};
}

Command last_stage(std::string_view text) {
  Query q = test::parse_query(text);
  return q.pipeline.empty() ? Command{} : std::move(q.pipeline.back());
}

// The stage "| .(query)": a navigation whose one step is a sub-query.
Command navigation_into(Query query) {
  PatternPush push;
  push.body = Box<Query>::make(std::move(query));
  Command::Navigate nav;
  nav.path.elements.push_back(PathElement{std::move(push)});
  return Command{std::move(nav)};
}

// A query whose pipeline is one named stage; names the parser refuses can
// still stand in a tree built by other means.
Query one_stage(std::string name, bool aggregate) {
  Query q;
  if (aggregate) {
    q.pipeline.push_back(Command{Command::Aggregate{NamedCall{std::move(name), {}}}});
  } else {
    q.pipeline.push_back(Command{Command::Named{NamedCall{std::move(name), {}}}});
  }
  return q;
}

TEST(Analyses, ShellProbeFindsShNestedAnywhere) {
  struct Case {
    const char* query;
    bool shell;
  };
  const std::vector<Case> cases = {
      {R"(/a | sh("x"))", true},
      {R"(/a $| sh("x"))", true},
      {R"(/a | .(/b | sh("x")){2;})", true},
      {R"(/a | (::x | sh("x")))", true},
      {R"(/a <=> /b | sh("x"))", true},
      {R"(/a[::x = (/b | sh("x"))])", true},
      {R"(/a | lib:sh("y"))", false},
      {R"(/a[::x = "sh"])", false},
      {R"(/a<--lab(/s[::x = (/b | sh("x"))]::p))", true},
  };
  for (const Case& c : cases) {
    reflect::ShellProbe probe;
    probe.walk_query(test::parse_query(c.query));
    EXPECT_EQ(probe.found, c.shell) << c.query;
  }
  for (const char* name : {"SH", "shell", "sh:", ":sh"}) {
    reflect::ShellProbe probe;
    probe.walk_query(one_stage(name, false));
    EXPECT_FALSE(probe.found) << name;
  }
  reflect::ShellProbe aggregate;
  aggregate.walk_query(one_stage("sh", true));
  EXPECT_TRUE(aggregate.found);
}

TEST(Analyses, LibraryCallsInWalkOrder) {
  auto collect = [](std::string_view text) {
    reflect::LibraryCallCollector collector;
    collector.walk_query(test::parse_query(text));
    std::vector<std::string> out;
    for (const auto& call : collector.calls) {
      out.push_back((call.aggregate ? "@" : "") + call.name + "/" + std::to_string(call.args.size()));
    }
    return out;
  };
  EXPECT_EQ(collect("/a | lib:name(1) @| lib:name(1; 2)"), (std::vector<std::string>{"lib:name/1", "@lib:name/2"}));
  EXPECT_EQ(collect("/a | one:f((::x | two:g(1)))"), (std::vector<std::string>{"one:f/1", "two:g/1"}));
  EXPECT_EQ(collect("/a <=> /b | j:x | upper $| m:y"), (std::vector<std::string>{"j:x/0", "m:y/0"}));
  EXPECT_TRUE(collect("/a | upper | sh(\"x\")").empty());
  for (const char* name : {":name", "name:", ":a:b"}) {
    reflect::LibraryCallCollector collector;
    collector.walk_query(one_stage(name, false));
    EXPECT_TRUE(collector.calls.empty()) << name;
  }
}

TEST(Analyses, JoinReferencesAndContextReads) {
  const Query q = test::parse_query("/a <=> /b <=> /c[::x = $$1::x] | [($.n + 1) > $$2::y] | upper");
  reflect::JoinReferenceMax whole;
  whole.walk_query(q);
  EXPECT_EQ(whole.highest, 2u);
  reflect::JoinReferenceMax step;
  step.walk_step(q.joins.back().branches.front().elements.back());
  EXPECT_EQ(step.highest, 1u);
  reflect::JoinReferenceMax last;
  last.walk_command(q.pipeline.back());
  EXPECT_EQ(last.highest, 0u);

  struct Case {
    const char* query;
    bool context;
  };
  const std::vector<Case> cases = {
      {"/a | [$_ > 1]", true},      {"/a | [%+]", true},          {"/a | [$ord > 1]", true},
      {"/a | [$1 > 1]", true},      {"/c <=> /a | [_::x > 1]", true},    {"/a | [$.x > 1]", true},
      {"/a | [$$.m::x > 1]", true}, {"/a | [((@))/b]", true},     {"/a | [((!$_))/b]", true},
      {"/a | [::x > 1]", false},    {"/a | [^/b::x > 1]", false}, {"/a | [((!42))/b]", false},
  };
  for (const Case& c : cases) {
    reflect::ContextProbe probe;
    probe.walk_predicate(filter_condition(test::parse_query(c.query)));
    EXPECT_EQ(probe.found, c.context) << c.query;
  }
}

TEST(Analyses, AbsentBindings) {
  const std::vector<reflect::JoinBinding> bindings = {7u, std::nullopt};
  struct Case {
    const char* query;
    bool absent;
  };
  const std::vector<Case> cases = {
      {"/a <=> /b <=> /c | [$$2::x = 1]", true},
      {"/a <=> /b <=> /c | [$$1::x = 1]", false},
      {"/a <=> /b <=> /c <=> /d | [$$3::x = 1]", false},
      {"/a <=> /b <=> /c | [($$2::x | upper) = 1]", true},
      {"/a <=> /b <=> /c | [(::x | [$$2::y = 1]) = 1]", false},
      {"/a <=> /b <=> /c | [/b[$$2::x = 1]]", true},
  };
  for (const Case& c : cases) {
    reflect::AbsentBindingProbe probe(bindings);
    probe.walk_predicate(filter_condition(test::parse_query(c.query)));
    EXPECT_EQ(probe.found, c.absent) << c.query;
  }
}

TEST(Analyses, PropertyReadsAndPeers) {
  auto reads = [](std::string_view text) {
    reflect::PropertyReadCollector collector;
    collector.walk_command(last_stage(text));
    return collector.names;
  };
  EXPECT_EQ(reads("/a | (::price * ::qty + ::price)"), (std::vector<std::string>{"price", "qty"}));
  EXPECT_EQ(reads("/a | (/b::x + ^::y + $_:::k)"), std::vector<std::string>{});
  EXPECT_EQ(reads("/a | (((!::id))/b[::w > 1]::x)"), (std::vector<std::string>{"id", "w"}));
  reflect::PropertyReadCollector in_step;
  in_step.walk_command(navigation_into(test::parse_query("/c[::z > 1]")));
  EXPECT_EQ(in_step.names, (std::vector<std::string>{"z"}));
  EXPECT_EQ(reads("/a | upper +| .(/b[::z > 1])"), std::vector<std::string>{});

  auto peers = [](std::string_view text) {
    reflect::PeerProbe probe;
    probe.walk_command(last_stage(text));
    return probe.found;
  };
  EXPECT_TRUE(peers("/a | (@*)"));
  reflect::PeerProbe peer_register;
  peer_register.walk_command(Command{Command::Expr{Box<Operand>::make(
      Operand::PeerReg{RegisterRef{RegisterRef::Name{"r"}}, Box<Operand>::make(Operand::Topic{})})}});
  EXPECT_TRUE(peer_register.found);
  EXPECT_FALSE(peers("/a | upper"));
  reflect::PeerProbe step_peers;
  step_peers.walk_command(navigation_into(test::parse_query("/c[::x = @*]")));
  EXPECT_FALSE(step_peers.found);
  EXPECT_FALSE(peers("/a | upper +| .(/b | (@*))"));
}

// A custom visitor sees commands in walk order: joined parts, then the path,
// then the pipeline, each command before the ones nested in it.
class CommandNames : public reflect::SyntaxVisitor {
 public:
  std::vector<std::string> seen;

 protected:
  void visit_command(const Command& c) override {
    if (const auto* n = std::get_if<Command::Named>(&c.stage)) {
      seen.push_back(n->call.name);
    } else {
      seen.push_back("<" + std::to_string(static_cast<int>(c.tag())) + ">");
    }
    walk_command(c);
  }
};

TEST(Analyses, WalkOrder) {
  auto stages = [](std::vector<Command> commands) {
    Query q;
    q.pipeline = std::move(commands);
    return q;
  };
  auto named = [](std::string name) { return Command{Command::Named{NamedCall{std::move(name), {}}}}; };
  Query q = stages({named("p1"), Command{Command::Map{Box<Command>::make(named("p2"))}}, named("p3")});
  q.joins.push_back(stages({named("j1")}));
  PatternPush push;
  push.body = Box<Query>::make(stages({named("b1")}));
  Branch branch;
  branch.elements.push_back(PathElement{std::move(push)});
  q.branches.push_back(std::move(branch));
  CommandNames names;
  names.walk_query(q);
  EXPECT_EQ(names.seen, (std::vector<std::string>{"j1", "b1", "p1", "<19>", "p2", "p3"}));
}

TEST(Analyses, LongChainsWalkWithoutRecursion) {
  constexpr int kTerms = 100000;
  std::string ors = "/a | [";
  std::string sums = "/a | [(";
  for (int i = 0; i < kTerms; ++i) {
    ors += i == 0 ? "::x = 1" : " || ::x = 1";
    sums += i == 0 ? "::y" : " + ::y";
  }
  const Query long_or = test::parse_query(ors + " || $_ = 1]");
  reflect::ContextProbe context;
  context.walk_query(long_or);
  EXPECT_TRUE(context.found);
  const Query long_sum = test::parse_query(sums + ") > 1]");
  reflect::PropertyReadCollector reads;
  reads.walk_query(long_sum);
  EXPECT_EQ(reads.names, std::vector<std::string>{"y"});
  reflect::JoinReferenceMax references;
  references.walk_query(long_sum);
  EXPECT_EQ(references.highest, 0u);
}

}  // namespace
