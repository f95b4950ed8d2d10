// Looking names up in a filter list: the same answers for short values,
// long values and bytes outside ASCII, in any letter case.
#include <gtest/gtest.h>

#include <string>

#include <uled/name_list.h>

using uled::TNameList;

TEST(name_lookup, finds_every_member_in_any_case_and_nothing_else) {
  const std::string longName(80, 'x');
  const std::string high = "caf\xe9";  // a byte above 127 sorts after every ASCII letter
  TNameList list;
  for (const std::string& n : {std::string("Thread1"), std::string("worker"), longName + "Tail", high,
                               std::string("ZZ"), std::string("")})
    list.Add(n);
  struct Case {
    std::string value;
    bool member;
  };
  const Case cases[] = {
      {"thread1", true},
      {"THREAD1", true},
      {"Thread10", false},
      {"Thread", false},
      {"WORKER", true},
      {longName + "tail", true},
      {longName, false},
      {longName + "TailX", false},
      {"CAF\xe9", true},
      {"caf\xc9", false},
      {"zz", true},
      {"", true},
      {std::string(70, 'X'), false},
  };
  for (const Case& c : cases) EXPECT_EQ(list.Contains(c.value), c.member) << "[" << c.value << "]";
  // The order the list keeps is the order of its comparison.
  for (std::size_t i = 1; i < list.Count(); ++i) EXPECT_LT(TNameList::Compare(list[i - 1], list[i]), 0);
  EXPECT_FALSE(list.Add("WORKER"));
  EXPECT_FALSE(list.Add(longName + "TAIL"));
}
