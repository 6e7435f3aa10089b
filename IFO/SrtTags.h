#pragma once
// SubRip cue text carries HTML-like inline tags that switch bold, italic and
// underline on and off and set the text colour. Tags are recognised only at the
// head of the remaining text: a walker checks whether a tag starts there,
// consumes it when one does, and otherwise takes one character. Walkers keep a
// stack of style states; a closing tag pops whatever is on top, so closing tags
// need not match their opening ones.
//
// Texts are UTF-16 (QString), so lengths count UTF-16 units. The walkers work on
// views and advance them, so a long cue is walked in linear time; the QString
// forms take the text in and give the rest back.

#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <memory>
#include <vector>

// Style bits of a state: the font's own style set in one byte.
constexpr std::uint8_t SrtStyleBold = 1, SrtStyleItalic = 2, SrtStyleUnderline = 4, SrtStyleStrikeOut = 8;

struct TSrtTagState {
  std::uint8_t Style = 0;
  // Red in bits 16-23, green 8-15, blue 0-7.
  std::uint32_t Color = 0;

  friend bool operator==(const TSrtTagState&, const TSrtTagState&) = default;
};

class TSrtTagStateStack {
public:
  static constexpr int InitialLength = 64;

  TSrtTagStateStack();

  // Copies the top into a new top (nothing to copy when empty); the array
  // doubles when it is full.
  void Push();
  // Never below 0.
  void Pop();
  void Clear() { FCount = 0; }
  // Both do nothing on an empty stack; GetTop then says false.
  void SetTop(const TSrtTagState& State);
  bool GetTop(TSrtTagState& State) const;

  int Count() const { return FCount; }
  int Length() const { return static_cast<int>(FStates.size()); }

private:
  std::vector<TSrtTagState> FStates;
  int FCount = 0;
};

class TSrtTag {
public:
  virtual ~TSrtTag() = default;

  virtual QString GetText() const;
  // True when Text begins with this tag.
  virtual bool Match(QStringView Text) const;
  // Removes the tag from the head of Text.
  virtual void Consume(QStringView& Text);
  virtual void Apply(TSrtTagStateStack& Stack) const;

  bool Match(const QString& Text) const { return Match(QStringView(Text)); }
  void Consume(QString& Text);

  // Case-sensitive; removes Literal when Text begins with it.
  static bool ConsumeLiteral(QStringView Literal, QStringView& Text);
  // Removes leading blanks, never the last character of Text. Always true.
  static bool SkipSpaces(QStringView& Text);
  // '#' and 2 to 8 hexadecimal digits, never taking Text's last character: the
  // value in Value and the digits removed; false with Text unchanged otherwise.
  static bool ParseHexColor(std::uint32_t& Value, QStringView& Text);
};

// The fixed tags: '<', then '/' for a closer, then '!' for a clearing tag, a
// letter in either case, and '>'.
class TSrtStyleTag : public TSrtTag {
public:
  enum class TAction { Set, Clear, Pop };

  TSrtStyleTag(QStringView Text, std::uint8_t StyleBit, TAction Action);

  QString GetText() const override { return FText; }
  bool Match(QStringView Text) const override;
  void Consume(QStringView& Text) override;
  void Apply(TSrtTagStateStack& Stack) const override;
  using TSrtTag::Consume;
  using TSrtTag::Match;

private:
  QString FText;
  std::uint8_t FStyleBit;
  TAction FAction;
};

class TSrtTagI : public TSrtStyleTag {
public:
  TSrtTagI() : TSrtStyleTag(u"<i>", SrtStyleItalic, TAction::Set) {}
};
class TSrtTagSI : public TSrtStyleTag {
public:
  TSrtTagSI() : TSrtStyleTag(u"</i>", SrtStyleItalic, TAction::Pop) {}
};
class TSrtTagU : public TSrtStyleTag {
public:
  TSrtTagU() : TSrtStyleTag(u"<u>", SrtStyleUnderline, TAction::Set) {}
};
class TSrtTagSU : public TSrtStyleTag {
public:
  TSrtTagSU() : TSrtStyleTag(u"</u>", SrtStyleUnderline, TAction::Pop) {}
};
class TSrtTagB : public TSrtStyleTag {
public:
  TSrtTagB() : TSrtStyleTag(u"<b>", SrtStyleBold, TAction::Set) {}
};
class TSrtTagSB : public TSrtStyleTag {
public:
  TSrtTagSB() : TSrtStyleTag(u"</b>", SrtStyleBold, TAction::Pop) {}
};
class TSrtTagUI : public TSrtStyleTag {
public:
  TSrtTagUI() : TSrtStyleTag(u"<!i>", SrtStyleItalic, TAction::Clear) {}
};
class TSrtTagSUI : public TSrtStyleTag {
public:
  TSrtTagSUI() : TSrtStyleTag(u"</!i>", SrtStyleItalic, TAction::Pop) {}
};
class TSrtTagUU : public TSrtStyleTag {
public:
  TSrtTagUU() : TSrtStyleTag(u"<!u>", SrtStyleUnderline, TAction::Clear) {}
};
class TSrtTagSUU : public TSrtStyleTag {
public:
  TSrtTagSUU() : TSrtStyleTag(u"</!u>", SrtStyleUnderline, TAction::Pop) {}
};
class TSrtTagUB : public TSrtStyleTag {
public:
  TSrtTagUB() : TSrtStyleTag(u"<!b>", SrtStyleBold, TAction::Clear) {}
};
class TSrtTagSUB : public TSrtStyleTag {
public:
  TSrtTagSUB() : TSrtStyleTag(u"</!b>", SrtStyleBold, TAction::Pop) {}
};

// <font color="#rrggbb">, case-sensitive: "<font " and blanks, then either '>'
// or color, '=', a double-quoted '#' colour, each with blanks around, and '>'.
// A font tag without a colour keeps the colour it finds, and reads back as
// "<font >" so a wrapped line keeps it as it was.
class TSrtTagColor : public TSrtTag {
public:
  QString GetText() const override;
  bool Match(QStringView Text) const override;
  void Consume(QStringView& Text) override;
  void Apply(TSrtTagStateStack& Stack) const override;
  using TSrtTag::Consume;
  using TSrtTag::Match;

  // Whether the last consumed tag named a colour; FColor is that colour.
  bool HasColor() const { return FHasColor; }

  std::uint32_t FColor = 0;

private:
  bool FHasColor = false;
};

// Exactly "</font>".
class TSrtTagSColor : public TSrtTag {
public:
  QString GetText() const override { return QStringLiteral("</font>"); }
  bool Match(QStringView Text) const override;
  void Consume(QStringView& Text) override;
  void Apply(TSrtTagStateStack& Stack) const override { Stack.Pop(); }
  using TSrtTag::Consume;
  using TSrtTag::Match;
};

// The tag objects of one walker and its style stack. Each factory owns its tags,
// so one factory's colour tag never changes another's.
class TSrtTagFactory {
public:
  TSrtTagFactory();

  void AddPair(std::unique_ptr<TSrtTag> Opening, std::unique_ptr<TSrtTag> Closing);
  // The first opening tag, in registration order, at the head of Text, else the
  // first closing one; consumed and returned. Null with Text unchanged when none.
  TSrtTag* NextTag(QStringView& Text);
  TSrtTag* NextTag(QString& Text);
  // The first character, removed; a space when Text is empty.
  QChar PopChar(QStringView& Text) const;
  QChar PopChar(QString& Text) const;

  TSrtTagStateStack& Stack() { return FStack; }
  // Clears the stack and pushes Base as its only state.
  void Reset(const TSrtTagState& Base);
  // Applies Tag; a closing tag never pops the base state pushed by Reset, so a
  // stray closer leaves the walker in its base style.
  void ApplyKeepingBase(const TSrtTag& Tag);
  // The top state, or the base when the stack is empty.
  TSrtTagState Top() const;

private:
  std::vector<std::unique_ptr<TSrtTag>> FOpening, FClosing;
  TSrtTagStateStack FStack;
  TSrtTagState FBase;
};

QChar PopFirstChar(QString& Text);
// The text without its tags.
void StripSrtTags(QString& Text);
void StripSrtTagsFromLines(QStringList& Lines);

// The program-wide factory of the calling thread. Each thread has its own, so a
// colour tag's state is never shared between threads.
TSrtTagFactory& SrtTagFactory();
