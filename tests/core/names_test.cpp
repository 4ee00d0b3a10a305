#include "core/names.h"

#include <gtest/gtest.h>

#include "core/repository.h"
#include "core/repository_sync.h"
#include "support/core_fixture.h"

namespace qm {
namespace {

// One table of name pairs; every place that asks "is this the same name" must answer alike.
const struct {
  const char* a;
  const char* b;
  bool same;
} kNames[] = {
    {"Darbs", "darbs", true},
    {"  DARBS ", "darbs", true},
    {"Ābols", "abols", true},  // accents
    {"ŠĶĒLE", "šķēle", true},  // Latvian capitals
    {"\xC4\x81"
     "bols",
     "a\xCC\x84"
     "bols",
     true},  // composed and decomposed ā
    {"Darbs", "Darbi", false},
    {"darbs", "darbs 2", false},
    {"Ēna", "Ena", true},
    {"Ieva", "leva", false},
};

TEST(NamesTest, SameNameRule) {
  for (const auto& c : kNames) {
    EXPECT_EQ(sameName(c.a, c.b), c.same) << c.a << " / " << c.b;
    EXPECT_EQ(sameName(c.b, c.a), c.same) << c.b << " / " << c.a;
  }
}

class NameRuleTest : public testing::RepositoryTest {};

TEST_F(NameRuleTest, LookupAndMergeFollowTheSameRule) {
  for (const auto& c : kNames) {
    restart();
    for (const RecordPtr& t : repo->all(Kind::Tags))
      if (!t->deleted()) repo->deleteTag(t->id());
    RecordPtr first = repo->createTag(c.a);
    // The pair arriving as two tags under one parent (from two devices) is merged by the repair
    // after a pull exactly when the names are the same.
    RecordPtr second = repo->createTag("x");
    repo->updateTag(second->id(), {{field::name, c.b}});
    RepositorySync(repo).repairAfterSync();
    EXPECT_EQ(repo->get(Kind::Tags, second->id())->deleted(), c.same) << c.a << " / " << c.b;

    // Looking the name up finds the first tag exactly when the names are the same.
    RecordPtr found = repo->findTagByName(c.b);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->id() == first->id(), c.same) << c.a << " / " << c.b;
    EXPECT_EQ(repo->getOrCreateTag(c.b)->id(), found->id());
  }
}

TEST_F(NameRuleTest, NotebooksTagsAndStacksAreListedInOneOrder) {
  const std::vector<std::string> order = {"Ābele", "cits",  "Čells", "Darbs",
                                          "Ēna",   "Zebra", "Žurka"};
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    repo->createNotebook(*it, *it);
    repo->createTag(*it);
  }
  SnapshotPtr snap = repo->getSnapshot();
  std::vector<std::string> notebooks, tags, stacks;
  for (const auto& nb : snap->notebooks) notebooks.emplace_back(nb->str(field::name));
  for (const auto& t : snap->tags) tags.emplace_back(t->str(field::name));
  for (const auto& g : groupByStack(snap->notebooks).stacks) stacks.push_back(g.name);
  EXPECT_EQ(notebooks, order);
  EXPECT_EQ(tags, order);
  EXPECT_EQ(stacks, order);
  for (std::size_t i = 1; i < order.size(); ++i)
    EXPECT_LT(compareNames(order[i - 1], order[i]), 0) << order[i - 1] << " < " << order[i];
}

}  // namespace
}  // namespace qm
