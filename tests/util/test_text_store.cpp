/*
 * Tests the text store. A Store either interns texts into shared records or appends unshared ones
 * into an arena of blocks whose records never move. Text and OptText are handles whose assignments
 * write into the store of the innermost Scope, or into the process-wide global store when no Scope
 * is active. adopt brings records from other stores into a store. Tuples and kept strings are
 * deduplicated per store, and concurrent interning into the global store must give one record per
 * text.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "util/text_store.h"

using text_store::OptText;
using text_store::Store;
using text_store::Text;
using text_store::View;

TEST(TextStore, InterningTheSameTextTwiceGivesTheSameRecord) {
  Store s;
  const text_store::Rec* a = s.intern("研发支出-费用化支出");
  // The text is built at run time, so the equal pointers come from looking up the content.
  const text_store::Rec* b = s.intern(std::string("研发支出-") + "费用化支出");
  const text_store::Rec* c = s.intern("研发支出-资本化支出");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_EQ(a->view(), "研发支出-费用化支出");
  EXPECT_EQ(a->owner, s.id());
  // interned counts distinct interned texts: a and b share one record, so the count is two.
  EXPECT_EQ(s.interned(), 2u);
  // Appended texts are never shared, even when equal.
  const text_store::Rec* d = s.append("计提工资");
  const text_store::Rec* e = s.append("计提工资");
  EXPECT_NE(d, e);
  EXPECT_EQ(d->view(), e->view());
  // Appending leaves the interned count unchanged.
  EXPECT_EQ(s.interned(), 2u);
}

TEST(TextStore, EarlierTextsStayValidWhileTheArenaGrowsOverManyBlocks) {
  Store s;
  std::vector<std::pair<const text_store::Rec*, std::string>> kept;
  // About 6 MB of texts: many blocks, including one text larger than the largest block.
  for (int i = 0; i < 200000; ++i) {
    // The i % 37 run of 'x' varies the lengths so records land at varied offsets; odd i are
    // appended and even i interned.
    std::string t = "摘要 " + std::to_string(i) + std::string(static_cast<size_t>(i % 37), 'x');
    kept.emplace_back(i % 2 ? s.append(t) : s.intern(t), t);
  }
  // 3 << 20 is 3 MiB of one text.
  const std::string huge(3u << 20, 'h');
  const text_store::Rec* big = s.append(huge);
  kept.emplace_back(s.append("after the big one"), "after the big one");
  EXPECT_GT(s.arena_bytes(), size_t{6} << 20);
  for (const auto& [r, t] : kept) {
    ASSERT_EQ(r->view(), t);
    // Every record's bytes are followed by a NUL, and records placed after odd-length texts must
    // still be aligned.
    ASSERT_EQ(r->data()[r->len], '\0');
    ASSERT_EQ(reinterpret_cast<uintptr_t>(r) % alignof(text_store::Rec), 0u);
  }
  EXPECT_EQ(big->view(), huge);
  // Interning again finds the early records.
  EXPECT_EQ(s.intern("摘要 0"), kept[0].first);
  // Index 1000 is even, so it was interned; 1000 % 37 is 1, which rebuilds the text with one 'x'.
  EXPECT_EQ(s.intern("摘要 1000" + std::string(1000 % 37, 'x')), kept[1000].first);
}

TEST(TextStore, EmbeddedNulFourByteCharactersAndEmptyTextsRoundTrip) {
  Store s;
  const std::string nul("a\0b\0", 4);
  const std::string nul2("a\0c\0", 4);
  const std::string astral = "𠀀𝄞😀 研发";  // four-byte UTF-8 characters among others
  // Each of the three four-byte characters takes 4 bytes, then 1 for the space and 6 for the two
  // CJK characters: 19.
  ASSERT_EQ(astral.size(), 4u * 3 + 1 + 6);
  const text_store::Rec* n = s.intern(nul);
  EXPECT_EQ(n->view(), nul);
  EXPECT_EQ(n->len, 4u);
  // Lookup compares the full length, so an embedded NUL does not end the comparison.
  EXPECT_NE(s.intern(nul2), n);  // texts equal up to the NUL are still different
  EXPECT_EQ(s.intern(std::string_view("a\0b\0", 4)), n);
  EXPECT_EQ(s.append(astral)->view(), astral);
  EXPECT_EQ(s.intern(astral)->view(), astral);
  // "" needs no record: a plain text reads "", an optional one holds "" (not nothing).
  EXPECT_EQ(s.intern(""), nullptr);
  EXPECT_EQ(s.append(""), nullptr);
  // Assignments below go into s.
  text_store::Scope scope(s);
  Text t;
  EXPECT_TRUE(t.empty());
  EXPECT_EQ(t, "");
  EXPECT_STREQ(t.c_str(), "");
  t = nul;
  EXPECT_EQ(t.sv(), nul);
  EXPECT_EQ(t.size(), 4u);
  t = "";
  EXPECT_TRUE(t.empty());
  OptText o;
  EXPECT_FALSE(o.has_value());
  EXPECT_EQ(o, std::nullopt);
  // Assigning "" gives a value that is present but empty, unlike nullopt.
  o = "";
  EXPECT_TRUE(o.has_value());
  EXPECT_TRUE(o->empty());
  EXPECT_EQ(o, "");
  EXPECT_EQ(o.value_or("none"), "");
  o = astral;
  EXPECT_EQ(*o, astral);
  EXPECT_EQ(o, std::optional<std::string>(astral));
  o = std::nullopt;
  EXPECT_EQ(o.value_or("none"), "none");
  // value() on an empty OptText throws as std::optional does.
  EXPECT_THROW(o.value(), std::bad_optional_access);
}

TEST(TextStore, HandlesCompareAndConvertAsTheirTexts) {
  Store a, b;
  text_store::Scope in_a(a);
  Text x;
  x = "费用化";
  Text y(b.intern("费用化"));  // the same text in another store
  Text z(b.intern("资本化"));
  // The same text in two stores gives two records, yet the handles compare equal by content.
  EXPECT_NE(x.rec(), y.rec());
  EXPECT_EQ(x, y);
  EXPECT_NE(x, z);
  EXPECT_LT(x, z);  // byte order, as std::string compares
  EXPECT_EQ(x < z, std::string("费用化") < std::string("资本化"));
  EXPECT_EQ(x, std::string("费用化"));
  EXPECT_EQ(std::string_view("费用化"), x);
  const std::string s = x;
  EXPECT_EQ(s + "支出", "费用化支出");
  EXPECT_EQ(x + "支出", "费用化支出");
  EXPECT_EQ(x.substr(0, 3), "费");
  EXPECT_TRUE(x.starts_with("费用"));
  // find gives a byte offset: 费 and 用 take three bytes each, so 化 starts at 6.
  EXPECT_EQ(x.find("化"), 6u);
}

TEST(TextStore, WritesGoToTheScopedStoreAndAdoptCopiesForeignRecords) {
  Store outer, inner;
  Text t;
  {
    text_store::Scope a(outer);
    t = "研发项目";
    EXPECT_EQ(t.rec()->owner, outer.id());
    {
      text_store::Scope b(inner);
      t = "研发项目";
      // The inner Scope takes over and the outer one applies again once the inner ends.
      EXPECT_EQ(t.rec()->owner, inner.id());
    }
    t = "其他";
    EXPECT_EQ(t.rec()->owner, outer.id());
  }
  t = "无作用域";
  // With no Scope the global store receives the text, and its id is 0.
  EXPECT_EQ(t.rec()->owner, 0u);
  EXPECT_EQ(t.rec()->owner, text_store::global().id());
  // Records of the never-freed store and of the store itself are kept, others copied.
  EXPECT_EQ(outer.adopt(t.rec()), t.rec());
  const text_store::Rec* mine = outer.intern("甲");
  EXPECT_EQ(outer.adopt(mine), mine);
  const text_store::Rec* theirs = inner.intern("甲");
  // adopt of another store's interned text returns this store's own interned record with that
  // text.
  EXPECT_EQ(outer.adopt(theirs), mine);
  // adopt_unique copies an appended record into outer.
  const text_store::Rec* copy = outer.adopt_unique(inner.append("乙"));
  EXPECT_EQ(copy->owner, outer.id());
  EXPECT_EQ(copy->view(), "乙");
}

TEST(TextStore, TuplesAndKeptValuesAreSharedWithinAStore) {
  Store s, other;
  const auto* t1 = s.tuple<2>({s.intern("6601"), s.intern("研发费用")}, 7);
  const auto* t2 = s.tuple<2>({other.intern("6601"), s.intern("研发费用")}, 7);  // member copied in
  const auto* t3 = s.tuple<2>({s.intern("6601"), s.intern("研发费用")}, 8);
  // Tuples are equal when their members' texts and the extra value match; 7 and 8 make t3 a
  // different tuple.
  EXPECT_EQ(t1, t2);
  EXPECT_NE(t1, t3);
  EXPECT_EQ(t2->r[0]->owner, s.id());
  // Extra parentheses keep the comma in the template arguments from splitting the macro's
  // arguments.
  EXPECT_TRUE((s.holds<text_store::Tuple<2>, text_store::TupleHash<2>>(t1)));
  EXPECT_FALSE((other.holds<text_store::Tuple<2>, text_store::TupleHash<2>>(t1)));
  const std::string* k1 = s.keep(std::string("P2023-01"));
  // keep returns the same pointer for an equal string within one store; another store keeps its
  // own copy.
  EXPECT_EQ(s.keep(std::string("P2023-01")), k1);
  EXPECT_NE(other.keep(std::string("P2023-01")), k1);
  EXPECT_EQ(*k1, "P2023-01");
}

// Threads interning into the never-freed store at once get one record per text, and each reads
// back exactly what it wrote.
TEST(TextStore, ConcurrentWritersShareRecordsSafely) {
  constexpr int THREADS = 4, N = 5000;
  std::vector<std::vector<const text_store::Rec*>> got(THREADS);
  std::vector<std::thread> ts;
  for (int k = 0; k < THREADS; ++k)
    ts.emplace_back([k, &got] {
      Store own;
      for (int i = 0; i < N; ++i) {
        Text t;
        t = "并发标签 " + std::to_string(i);  // no scope: the process-wide store
        got[k].push_back(t.rec());
        // The Scope begins after the global write and ends with the iteration, so each iteration's
        // first write goes to the global store again.
        text_store::Scope scope(own);
        Text mine;
        mine = "线程 " + std::to_string(k) + " " + std::to_string(i);
        EXPECT_EQ(mine.rec()->owner, own.id());
      }
    });
  for (auto& t : ts) t.join();
  // Every thread got the same record for each i: one record per text.
  for (int i = 0; i < N; ++i)
    for (int k = 1; k < THREADS; ++k) ASSERT_EQ(got[k][i], got[0][i]);
  EXPECT_EQ(got[0][42]->view(), "并发标签 42");
}
