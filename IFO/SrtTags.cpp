/*
 * Recognises styling tags at the head of subtitle text and tracks the style and colour they
 * produce. A factory keeps one object per tag; NextTag asks each to Match, lets the first that
 * does Consume its characters, and returns it. Applying that tag pushes or pops a state on a
 * stack, whose top describes the text that follows. Since the tag objects are reused, a font tag's
 * colour has to be applied before the next font tag is read. Text that matches no tag is taken one
 * character at a time.
 */
#include "SrtTags.h"

namespace {

bool IsHexDigit(QChar c) {
  const char16_t u = c.unicode();
  return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

// Valid only for characters accepted by IsHexDigit. Setting bit 0x20 turns capitals into small
// letters: 'F' (0x46) becomes 'f' (0x66), which gives 15.
unsigned HexValue(QChar c) {
  const char16_t u = c.unicode();
  if (u <= '9') return u - '0';
  return (u | 0x20) - 'a' + 10;
}

// A letter of a fixed tag matches in either ASCII case, and nothing else does.
bool SameLetter(QChar Got, QChar Want) {
  const char16_t g = Got.unicode(), w = Want.unicode();
  if (g == w) return true;
  // The letter test is needed because flipping bit 0x20 also pairs unrelated characters: '<'
  // (0x3C) would otherwise match the control character 0x1C.
  const bool asciiLetter = (w >= 'a' && w <= 'z') || (w >= 'A' && w <= 'Z');
  return asciiLetter && (g ^ 0x20) == w;
}

// Parses a font tag at the head of Text; Text is advanced only on success.
bool ParseFontTag(QStringView& Text, bool& HasColor, std::uint32_t& Color) {
  // Parsing runs on a copy, and the three outputs are written together at the end, so a failure
  // halfway changes nothing for the caller.
  QStringView t = Text;
  if (!TSrtTag::ConsumeLiteral(u"<font ", t)) return false;
  TSrtTag::SkipSpaces(t);
  bool hasColor = false;
  std::uint32_t color = 0;
  // A font tag without a colour is accepted as "<font >". The space is part of the literal, so
  // "<font>" is not recognised.
  if (!t.isEmpty() && t.front() != u'>') {
    if (!TSrtTag::ConsumeLiteral(u"color", t)) return false;
    TSrtTag::SkipSpaces(t);
    if (!TSrtTag::ConsumeLiteral(u"=", t)) return false;
    TSrtTag::SkipSpaces(t);
    if (!TSrtTag::ConsumeLiteral(u"\"", t)) return false;
    if (!TSrtTag::ParseHexColor(color, t)) return false;
    if (!TSrtTag::ConsumeLiteral(u"\"", t)) return false;
    TSrtTag::SkipSpaces(t);
    hasColor = true;
  }
  if (!TSrtTag::ConsumeLiteral(u">", t)) return false;
  Text = t;
  HasColor = hasColor;
  Color = color;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// TSrtTagStateStack

TSrtTagStateStack::TSrtTagStateStack() : FStates(InitialLength) {}

// The new top starts as a copy of the old one. On an empty stack nothing is copied, so callers
// follow the push with SetTop.
void TSrtTagStateStack::Push() {
  if (FCount == Length()) FStates.resize(FStates.size() * 2);
  if (FCount > 0) FStates[static_cast<std::size_t>(FCount)] = FStates[static_cast<std::size_t>(FCount - 1)];
  ++FCount;
}

// Popping an empty stack does nothing, so surplus closing tags cannot drive the count below zero.
void TSrtTagStateStack::Pop() {
  if (FCount > 0) --FCount;
}

void TSrtTagStateStack::SetTop(const TSrtTagState& State) {
  if (FCount > 0) FStates[static_cast<std::size_t>(FCount - 1)] = State;
}

// State is left untouched when the stack is empty, which lets callers preset a default.
bool TSrtTagStateStack::GetTop(TSrtTagState& State) const {
  if (FCount == 0) return false;
  State = FStates[static_cast<std::size_t>(FCount - 1)];
  return true;
}

// ---------------------------------------------------------------------------
// TSrtTag

QString TSrtTag::GetText() const { return QStringLiteral("\"TAG ERROR!!!\""); }
// The base tag matches nothing, consumes nothing and leaves the stack alone; real tags override
// these.
bool TSrtTag::Match(QStringView) const { return false; }
void TSrtTag::Consume(QStringView&) {}
void TSrtTag::Apply(TSrtTagStateStack&) const {}

void TSrtTag::Consume(QString& Text) {
  QStringView v(Text);
  Consume(v);
  // The view points into Text, so the remainder is copied out before it replaces the string.
  Text = v.toString();
}

bool TSrtTag::ConsumeLiteral(QStringView Literal, QStringView& Text) {
  if (!Text.startsWith(Literal, Qt::CaseSensitive)) return false;
  Text = Text.mid(Literal.size());
  return true;
}

// The last character stays even if it is a space, so skipping never empties a view that had text.
// Tabs are not skipped.
bool TSrtTag::SkipSpaces(QStringView& Text) {
  while (Text.size() > 1 && Text.front() == u' ') Text = Text.mid(1);
  return true;
}

bool TSrtTag::ParseHexColor(std::uint32_t& Value, QStringView& Text) {
  if (Text.isEmpty() || Text.front() != u'#') return false;
  std::uint32_t value = 0;
  qsizetype i = 1;
  // Takes at most 8 digits and never the last character of the text, because a closing quote has
  // to follow. With #1A and a quote, two digits are read and the value is 26. A ninth digit is
  // left over and makes ParseFontTag fail at the quote.
  while (i - 1 < 8 && i < Text.size() - 1 && IsHexDigit(Text[i])) {
    value = value << 4 | HexValue(Text[i]);
    ++i;
  }
  if (i - 1 < 2) return false;
  Value = value;
  Text = Text.mid(i);
  return true;
}

// ---------------------------------------------------------------------------
// Fixed tags

TSrtStyleTag::TSrtStyleTag(QStringView Text, std::uint8_t StyleBit, TAction Action)
    : FText(Text.toString()), FStyleBit(StyleBit), FAction(Action) {}

// Compares without regard to ASCII case, unlike the font tags, whose fixed parts must be in small
// letters.
bool TSrtStyleTag::Match(QStringView Text) const {
  if (Text.size() < FText.size()) return false;
  for (qsizetype i = 0; i < FText.size(); ++i)
    if (!SameLetter(Text[i], FText[i])) return false;
  return true;
}

void TSrtStyleTag::Consume(QStringView& Text) { Text = Text.mid(std::min(Text.size(), FText.size())); }

void TSrtStyleTag::Apply(TSrtTagStateStack& Stack) const {
  // A pop removes the newest state, whichever tag pushed it; nesting is not checked.
  if (FAction == TAction::Pop) {
    Stack.Pop();
    return;
  }
  TSrtTagState s;
  // The current state is read before the push, and s keeps its defaults if the stack is empty.
  // Only the tag's own style bit changes, so the colour and the other styles carry over.
  Stack.GetTop(s);
  Stack.Push();
  s.Style = FAction == TAction::Set ? (s.Style | FStyleBit) : (s.Style & ~FStyleBit);
  Stack.SetTop(s);
}

QString TSrtTagColor::GetText() const {
  if (!FHasColor) return QStringLiteral("<font >");
  // Padding to two digits keeps the text readable by ParseHexColor, which refuses fewer: 5 is
  // written as 05.
  return QStringLiteral("<font color=\"#%1\">").arg(FColor, 2, 16, QLatin1Char('0'));
}

// Text is passed by value, so this trial parse does not move the caller's view.
bool TSrtTagColor::Match(QStringView Text) const {
  bool hasColor = false;
  std::uint32_t color = 0;
  return ParseFontTag(Text, hasColor, color);
}

void TSrtTagColor::Consume(QStringView& Text) {
  bool hasColor = false;
  std::uint32_t color = 0;
  if (!ParseFontTag(Text, hasColor, color)) return;
  FHasColor = hasColor;
  // Without a colour in the tag, FColor keeps its earlier value; FHasColor tells whether it
  // counts.
  if (hasColor) FColor = color;
}

void TSrtTagColor::Apply(TSrtTagStateStack& Stack) const {
  TSrtTagState s;
  Stack.GetTop(s);
  // A level is pushed even when the tag has no colour, so that a later pop removes this level and
  // not that of an enclosing tag.
  Stack.Push();
  if (FHasColor) s.Color = FColor;
  Stack.SetTop(s);
}

bool TSrtTagSColor::Match(QStringView Text) const { return Text.startsWith(u"</font>", Qt::CaseSensitive); }

void TSrtTagSColor::Consume(QStringView& Text) {
  // 7 is the length of the closing font tag.
  if (Match(Text)) Text = Text.mid(7);
}

// ---------------------------------------------------------------------------
// TSrtTagFactory

TSrtTagFactory::TSrtTagFactory() {
  // The order of the pairs is the order in which NextTag tries them, and the first match wins.
  AddPair(std::make_unique<TSrtTagI>(), std::make_unique<TSrtTagSI>());
  AddPair(std::make_unique<TSrtTagU>(), std::make_unique<TSrtTagSU>());
  AddPair(std::make_unique<TSrtTagB>(), std::make_unique<TSrtTagSB>());
  AddPair(std::make_unique<TSrtTagColor>(), std::make_unique<TSrtTagSColor>());
  AddPair(std::make_unique<TSrtTagUI>(), std::make_unique<TSrtTagSUI>());
  AddPair(std::make_unique<TSrtTagUU>(), std::make_unique<TSrtTagSUU>());
  AddPair(std::make_unique<TSrtTagUB>(), std::make_unique<TSrtTagSUB>());
}

void TSrtTagFactory::AddPair(std::unique_ptr<TSrtTag> Opening, std::unique_ptr<TSrtTag> Closing) {
  FOpening.push_back(std::move(Opening));
  FClosing.push_back(std::move(Closing));
}

// The factory owns the returned tag; callers must not delete it. On nullptr, Text has not moved.
TSrtTag* TSrtTagFactory::NextTag(QStringView& Text) {
  // Every tag is at least three characters long.
  if (Text.size() < 3 || Text.front() != u'<') return nullptr;
  for (const auto* list : {&FOpening, &FClosing})
    for (const auto& tag : *list)
      if (tag && tag->Match(Text)) {
        tag->Consume(Text);
        return tag.get();
      }
  return nullptr;
}

TSrtTag* TSrtTagFactory::NextTag(QString& Text) {
  QStringView v(Text);
  TSrtTag* tag = NextTag(v);
  // The string is rebuilt only after a match.
  if (tag) Text = v.toString();
  return tag;
}

QChar TSrtTagFactory::PopChar(QStringView& Text) const {
  // The space returned for empty text looks like a real one, so loops have to test for emptiness
  // themselves.
  if (Text.isEmpty()) return u' ';
  const QChar c = Text.front();
  Text = Text.mid(1);
  return c;
}

QChar TSrtTagFactory::PopChar(QString& Text) const { return PopFirstChar(Text); }

// Puts Base at the bottom of the stack and remembers it, so that ApplyKeepingBase can restore it.
void TSrtTagFactory::Reset(const TSrtTagState& Base) {
  FBase = Base;
  FStack.Clear();
  FStack.Push();
  FStack.SetTop(Base);
}

void TSrtTagFactory::ApplyKeepingBase(const TSrtTag& Tag) {
  Tag.Apply(FStack);
  // A closing tag without an opening one can empty the stack. The base state is then put back, so
  // the text continues in the starting style.
  if (FStack.Count() == 0) {
    FStack.Push();
    FStack.SetTop(FBase);
  }
}

TSrtTagState TSrtTagFactory::Top() const {
  // Starting from FBase gives a usable answer even if nothing has been pushed yet.
  TSrtTagState s = FBase;
  FStack.GetTop(s);
  return s;
}

QChar PopFirstChar(QString& Text) {
  if (Text.isEmpty()) return u' ';
  const QChar c = Text.front();
  Text.remove(0, 1);
  return c;
}

void StripSrtTags(QString& Text) {
  TSrtTagFactory& factory = SrtTagFactory();
  QString result;
  result.reserve(Text.size());
  // This view points into Text, so the output is gathered in a separate string and Text is
  // replaced only after the loop.
  QStringView rest(Text);
  while (!rest.isEmpty()) {
    // A "<" that starts no known tag is kept as ordinary text: "a < b" stays as it is. The state
    // stack is not touched.
    if (!factory.NextTag(rest)) result += factory.PopChar(rest);
  }
  Text = result;
}

void StripSrtTagsFromLines(QStringList& Lines) {
  for (QString& line : Lines) StripSrtTags(line);
}

TSrtTagFactory& SrtTagFactory() {
  // One factory per thread, because reading a font tag stores its colour in the shared tag object.
  // Callers on the same thread also share the stack, so call Reset before relying on Top.
  thread_local TSrtTagFactory factory;
  return factory;
}
