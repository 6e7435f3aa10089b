/*
 * Checks a parser that takes formatting tags off the front of subtitle text, and the stack of
 * style and colour states they act on. NextTag either shortens the text and returns a tag, or
 * returns null and leaves the text whole, so a caller must then take one character with PopChar to
 * move on. A returned tag changes no state until it is applied to the stack. The factory hands out
 * the same tag object again on a later call, so a colour is read before the next parse.
 */
#include "SrtTags.h"

#include <gtest/gtest.h>

#include <thread>
#include <typeinfo>

namespace {

TEST(SrtTags, NextTagTable) {
  struct Case {
    QString text;
    const std::type_info* kind;  // null: no tag
    // UTF-16 units cut from the front: "<I>x" shrinks from 4 units to 1, so 3.
    int consumed;
    // 0 means that HasColor() must be false, as in the "<font >a" row.
    std::uint32_t colour;
    QString rest;
  } cases[] = {
      {"<I>x", &typeid(TSrtTagI), 3, 0, "x"},
      {"</B>", &typeid(TSrtTagSB), 4, 0, ""},
      {"<!u>y", &typeid(TSrtTagUU), 4, 0, "y"},
      {"</!I>z", &typeid(TSrtTagSUI), 5, 0, "z"},
      {"<u>", &typeid(TSrtTagU), 3, 0, ""},
      {"<!B>", &typeid(TSrtTagUB), 4, 0, ""},
      {"</font>x", &typeid(TSrtTagSColor), 7, 0, "x"},
      {"<font  color = \"#FF8000\" >orange", &typeid(TSrtTagColor), 26, 0xFF8000, "orange"},
      {"<font color=\"#ff\">", &typeid(TSrtTagColor), 18, 0xFF, ""},
      {"<font color=\"#80FF8000\">", &typeid(TSrtTagColor), 24, 0x80FF8000, ""},
      {"<font >a", &typeid(TSrtTagColor), 7, 0, "a"},
      {"<i >", nullptr, 0, 0, "<i >"},
      {"< i>", nullptr, 0, 0, "< i>"},
      {"<i", nullptr, 0, 0, "<i"},
      {"</FONT>", nullptr, 0, 0, "</FONT>"},
      {"<FONT color=\"#ff\">", nullptr, 0, 0, "<FONT color=\"#ff\">"},
      {"<font>", nullptr, 0, 0, "<font>"},
      {"<font color='#FF8000'>", nullptr, 0, 0, "<font color='#FF8000'>"},
      {"<font color=\"red\">", nullptr, 0, 0, "<font color=\"red\">"},
      {"<font face=\"x\" color=\"#ff\">", nullptr, 0, 0, "<font face=\"x\" color=\"#ff\">"},
      {"<font color=\"#f\">", nullptr, 0, 0, "<font color=\"#f\">"},
      {"<font color=\"#123456789\">", nullptr, 0, 0, "<font color=\"#123456789\">"},
      {"<font color=\"#ff", nullptr, 0, 0, "<font color=\"#ff"},  // digits never take the last character
      {"<font ", nullptr, 0, 0, "<font "},
      {QString::fromUtf16(u"<\u0130>"), nullptr, 0, 0, QString::fromUtf16(u"<\u0130>")},
  };
  // One factory serves all rows, so the colour 0x80FF8000 must not leak into the "<font >a" row
  // after it.
  TSrtTagFactory factory;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    QString text = c.text;
    TSrtTag* tag = factory.NextTag(text);
    if (!c.kind) {
      EXPECT_EQ(tag, nullptr);
    } else {
      ASSERT_NE(tag, nullptr);
      // typeid compares the exact dynamic type, which a cast to a base class would not.
      EXPECT_EQ(typeid(*tag), *c.kind);
      EXPECT_EQ(c.text.size() - text.size(), c.consumed);
      if (auto* colour = dynamic_cast<TSrtTagColor*>(tag)) {
        EXPECT_EQ(colour->HasColor(), c.colour != 0);
        if (colour->HasColor()) {
          EXPECT_EQ(colour->FColor, c.colour);
        }
      }
    }
    // Checked for rows without a tag too: a failed match must consume nothing.
    EXPECT_EQ(text, c.rest);
  }
}

TEST(SrtTags, GetTextParsesBackToTheSameTag) {
  struct Case {
    QString text, written;
  } cases[] = {
      {"<font  color = \"#FF8000\" >", "<font color=\"#ff8000\">"},
      {"<font color=\"#0000ff\">", "<font color=\"#ff\">"},
      {"<font   >", "<font >"},
      {"<I>", "<i>"},
      {"</!U>", "</!u>"},
  };
  TSrtTagFactory factory;
  for (const Case& c : cases) {
    QString text = c.text;
    TSrtTag* tag = factory.NextTag(text);
    ASSERT_NE(tag, nullptr) << c.text.toStdString();
    const QString written = tag->GetText();
    EXPECT_EQ(written, c.written);
    const auto* colour = dynamic_cast<TSrtTagColor*>(tag);
    // NextTag below returns this same object, so equal pointers alone would not reveal a changed
    // colour.
    const std::uint32_t before = colour ? colour->FColor : 0;
    QString again = written;
    EXPECT_EQ(factory.NextTag(again), tag);
    EXPECT_TRUE(again.isEmpty());
    if (colour) {
      EXPECT_EQ(colour->FColor, before);
    }
  }
  EXPECT_EQ(TSrtTag().GetText(), "\"TAG ERROR!!!\"");
}

// Walks Text with a fresh factory from the base state and gives the state after it.
TSrtTagState StateAfter(const QString& Text, TSrtTagFactory& factory) {
  // Rows share the factory, so old entries go first. Push must precede SetTop, which does nothing
  // on an empty stack.
  factory.Stack().Clear();
  factory.Stack().Push();
  factory.Stack().SetTop({0, 0x123456});
  QStringView rest(Text);
  while (!rest.isEmpty())
    if (TSrtTag* tag = factory.NextTag(rest)) tag->Apply(factory.Stack());
    else factory.PopChar(rest);
  // GetTop leaves its argument alone on an empty stack, so these odd values would show that the
  // base was popped.
  TSrtTagState s{0xFF, 0xFFFFFFFF};
  factory.Stack().GetTop(s);
  return s;
}

TEST(SrtTags, StackStates) {
  TSrtTagFactory factory;
  struct Case {
    QString text;
    TSrtTagState state;
    // Counts the base entry: "<b><u><!b>" gives 1 + 3 = 4, because <!b> pushes a state without
    // bold instead of popping.
    int depth;
  } cases[] = {
      {"<i>", {SrtStyleItalic, 0x123456}, 2},
      {"<i><b>x</b>", {SrtStyleItalic, 0x123456}, 2},
      {"<i></b>", {0, 0x123456}, 1},  // a closer pops whatever is on top
      {"<b><u><!b>", {SrtStyleUnderline, 0x123456}, 4},
      {"<font color=\"#ff0000\"><b>", {SrtStyleBold, 0xFF0000}, 3},
      {"<font color=\"#ff0000\"><font >", {0, 0xFF0000}, 3},  // no colour: an unchanged copy
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StateAfter(c.text, factory), c.state) << c.text.toStdString();
    EXPECT_EQ(factory.Stack().Count(), c.depth) << c.text.toStdString();
  }

  TSrtTagStateStack stack;
  TSrtTagState s{1, 2};
  stack.Pop();
  EXPECT_EQ(stack.Count(), 0);
  stack.SetTop({3, 4});  // nothing to set
  EXPECT_FALSE(stack.GetTop(s));
  EXPECT_EQ(s, (TSrtTagState{1, 2}));
  EXPECT_EQ(stack.Length(), 64);
  stack.Push();
  stack.SetTop({SrtStyleBold, 7});
  // Push copies the top, so the first state is still on top after 64 more. The 65th entry doubles
  // the capacity from 64 to 128.
  for (int i = 1; i < 65; ++i) stack.Push();
  EXPECT_EQ(stack.Count(), 65);
  EXPECT_EQ(stack.Length(), 128);
  ASSERT_TRUE(stack.GetTop(s));
  EXPECT_EQ(s, (TSrtTagState{SrtStyleBold, 7}));
}

TEST(SrtTags, FactoryKeepsItsBaseState) {
  TSrtTagFactory factory;
  factory.Reset({SrtStyleBold, 0xABCDEF});
  // Both closers meet only the base entry, which must survive; <i> then adds italic on top of it.
  QString text = "</font></i><i>";
  while (TSrtTag* tag = factory.NextTag(text)) factory.ApplyKeepingBase(*tag);
  EXPECT_EQ(factory.Stack().Count(), 2);
  EXPECT_EQ(factory.Top(), (TSrtTagState{SrtStyleBold | SrtStyleItalic, 0xABCDEF}));
}

TEST(SrtTags, StripAndPop) {
  QString text = "<i>Hi</i> <font color=\"#00ff00\">there</font>";
  StripSrtTags(text);
  EXPECT_EQ(text, "Hi there");
  QStringList lines = {"<b>one</b>", "two <font >", "<font color='red'>x</font>"};
  StripSrtTagsFromLines(lines);
  // The closer goes even where its opener was not recognised and stays in the text.
  EXPECT_EQ(lines, (QStringList{"one", "two ", "<font color='red'>x"}));

  QString s = "ab";
  EXPECT_EQ(PopFirstChar(s), u'a');
  EXPECT_EQ(TSrtTagFactory().PopChar(s), u'b');
  EXPECT_EQ(PopFirstChar(s), u' ');  // empty: a space
  EXPECT_TRUE(s.isEmpty());
}

TEST(SrtTags, ProgramWideFactoryIsOnePerThread) {
  TSrtTagFactory* mine = &SrtTagFactory();
  EXPECT_EQ(&SrtTagFactory(), mine);
  TSrtTagFactory* other = nullptr;
  // The pointer is only compared, never followed, as its thread has ended by then.
  std::thread([&] { other = &SrtTagFactory(); }).join();
  EXPECT_NE(other, mine);
}

}  // namespace
