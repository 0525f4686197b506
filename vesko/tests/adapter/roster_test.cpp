/*
 * Pins the adapter roster, a fixed table of 58 entries found either by one-based number with
 * roster_row or by exact type name with roster_entry. The tests check that numbering and names are
 * consistent, then compare chosen rows with written-out flags, and last look at the set of
 * operations an entry answers itself. Both lookups return a pointer, which is null when nothing
 * matches.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "adapter/roster.hpp"

namespace vesko {
namespace {

TEST(AdapterRoster, RowsAreNumberedAndNamesUnique) {
  ASSERT_EQ(kAdapterRoster.size(), 58u);
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < kAdapterRoster.size(); ++i) {
    // Numbers count from 1, so index 0 holds number 1 and index 57 holds number 58.
    EXPECT_EQ(kAdapterRoster[i].number, i + 1);
    // insert reports false in second when the name is already in the set, which exposes a
    // duplicate.
    EXPECT_TRUE(names.insert(kAdapterRoster[i].type_name).second) << kAdapterRoster[i].type_name;
    // Comparing addresses proves that the lookup returns the roster's own element and not a copy
    // or another row of the same name.
    EXPECT_EQ(roster_entry(kAdapterRoster[i].type_name), &kAdapterRoster[i]);
  }
  EXPECT_EQ(roster_entry("vesko_json::Json"), nullptr);
  // Both ends are tested: 0 lies below the first number and 59 just above the last.
  EXPECT_EQ(roster_row(0), nullptr);
  EXPECT_EQ(roster_row(59), nullptr);
}

// The two flags are not plain booleans. Besides Yes and No an entry may say FromGraftedDocuments
// or AskedOfServedProcess.
TEST(AdapterRoster, TypeNamesAndFlags) {
  struct Row {
    std::size_t number;
    std::string_view name;
    RosterFlag walks, defines;
  };
  // Tying a number to a name catches a reordering, which the numbering test would miss as long as
  // the numbers still count up.
  const Row rows[] = {
      {1, "vesko_compose::ComposeAdapter<vesko_fs::FsAdapter>", RosterFlag::No, RosterFlag::FromGraftedDocuments},
      {2, "vesko_compose::ComposeAdapter<vesko_archive::ArchiveAdapter>", RosterFlag::Yes,
       RosterFlag::FromGraftedDocuments},
      {5, "vesko_compose::ComposeAdapter<vesko_sqlite::SqliteAdapter>", RosterFlag::No, RosterFlag::Yes},
      {6, "vesko_web::WebAdapter<vesko_web::memory::MemoryStore>", RosterFlag::No, RosterFlag::Yes},
      {8, "vesko_web::WebAdapter<vesko_web::db::postgres::PostgresStore>", RosterFlag::No, RosterFlag::Yes},
      {9, "vesko_fs::FsAdapter", RosterFlag::No, RosterFlag::No},
      {10, "vesko_json::JsonAdapter", RosterFlag::Yes, RosterFlag::Yes},
      {11, "vesko_lines::LinesAdapter", RosterFlag::Yes, RosterFlag::No},
      {21, "vesko_text::TextModel", RosterFlag::Yes, RosterFlag::Yes},
      {23, "vesko_xml::XmlAdapter", RosterFlag::Yes, RosterFlag::Yes},
      {32, "vesko_csv::CsvAdapter", RosterFlag::Yes, RosterFlag::No},
      {33, "vesko_cbor::CborAdapter", RosterFlag::Yes, RosterFlag::No},
      {38, "vesko_tesk::TeskAdapter", RosterFlag::Yes, RosterFlag::No},
      {43, "vesko_html::HtmlAdapter", RosterFlag::Yes, RosterFlag::Yes},
      {45, "vesko_text_djvu::DjvuText", RosterFlag::No, RosterFlag::No},
      {57, "vesko_serve::ServeAdapter", RosterFlag::AskedOfServedProcess, RosterFlag::Yes},
      {58, "vesko::reflect::QueryGrove", RosterFlag::No, RosterFlag::Yes},
  };
  for (const Row& r : rows) {
    const RosterEntry* e = roster_row(r.number);
    // Stops the test here, since the lines below read through the pointer.
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->type_name, r.name);
    EXPECT_EQ(e->walks_for_references, r.walks) << r.name;
    EXPECT_EQ(e->defines_references, r.defines) << r.name;
  }
}

TEST(AdapterRoster, OwnOperations) {
  using O = AdapterOp;
  for (const RosterEntry& e : kAdapterRoster) {
    // Every type answers these itself, and none answers these.
    for (O op : {O::Children, O::Name, O::Metadata}) EXPECT_TRUE(e.own.has(op)) << e.type_name;
    for (O op : {O::FindByValue, O::PrefetchProperties, O::QuantifierBound, O::WalksForReferences,
                 O::DefinesReferences}) {
      EXPECT_FALSE(e.own.has(op)) << e.type_name << " " << adapter_op_name(op);
    }
  }
  const RosterEntry* json = roster_entry("vesko_json::JsonAdapter");
  ASSERT_NE(json, nullptr);
  // The size catches an operation added or dropped, even one the checks below do not name.
  EXPECT_EQ(json->own.size(), 15u);
  EXPECT_TRUE(json->own.has(O::Estimate));
  EXPECT_TRUE(json->own.has(O::MayReferTo));
  EXPECT_FALSE(json->own.has(O::ReferencePropertiesTo));
  EXPECT_FALSE(json->own.has(O::SelectChildren));
  const RosterEntry* sqlite = roster_row(54);
  EXPECT_TRUE(sqlite->own.has(O::SelectChildren));
  EXPECT_TRUE(sqlite->own.has(O::CountChildren));
  // The file-tree composite answers everything but six operations itself.
  const RosterEntry* fs_compose = roster_row(1);
  // The expected size hangs on kAdapterOpCount, so a change of that count needs the composite's
  // set or this sum to be looked at again.
  EXPECT_EQ(fs_compose->own.size(), kAdapterOpCount - 6 - 2);
  EXPECT_TRUE(fs_compose->own.has(O::Root));
  EXPECT_FALSE(roster_row(2)->own.has(O::Root));
}

}  // namespace
}  // namespace vesko
