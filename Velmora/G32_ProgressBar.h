#pragma once
// TG32_ProgressBar: a progress bar drawn as a recessed background with a bar
// shaded from light at the top to dark at the bottom. Everything is painted into
// an off-screen image that reaches the screen in one piece, so frequent position
// updates do not flicker, and an unchanged position paints nothing at all.
//
// Colours not set follow the widget's palette: the background its Dark colour,
// the bar its Highlight colour, the frame and the end line its Shadow colour.

#include <QColor>
#include <QImage>
#include <QWidget>

class TG32_ProgressBar : public QWidget {
  Q_OBJECT
  Q_PROPERTY(int Min READ GetMin WRITE SetMin)
  Q_PROPERTY(int Max READ GetMax WRITE SetMax)
  Q_PROPERTY(int Position READ GetPosition WRITE SetPosition)
  Q_PROPERTY(QColor BackColor READ GetBackColor WRITE SetBackColor)
  Q_PROPERTY(int Contrast READ GetContrast WRITE SetContrast)
  Q_PROPERTY(bool Framed READ GetFramed WRITE SetFramed)
  Q_PROPERTY(int BorderStyle READ GetBorderStyle WRITE SetBorderStyle)
  Q_PROPERTY(QColor Color READ GetColor WRITE SetColor)
public:
  explicit TG32_ProgressBar(QWidget* Parent = nullptr);

  int GetMin() const { return FMin; }
  void SetMin(int Value);
  int GetMax() const { return FMax; }
  void SetMax(int Value);
  int GetPosition() const { return FPosition; }
  // Repaints only when the value changes.
  void SetPosition(int Value);
  QColor GetBackColor() const;
  void SetBackColor(const QColor& Value);  // an invalid colour follows the palette again
  int GetContrast() const { return FContrast; }
  void SetContrast(int Value);
  bool GetFramed() const { return FFramed; }
  void SetFramed(bool Value);
  // Kept for the forms that set it; the bar draws its own edges.
  int GetBorderStyle() const { return FBorderStyle; }
  void SetBorderStyle(int Value) { FBorderStyle = Value; }
  QColor GetColor() const;
  void SetColor(const QColor& Value);  // an invalid colour follows the palette again
  QColor FrameColor() const;

  QSize sizeHint() const override { return {150, 16}; }

protected:
  // Paints the whole control into Buffer, which has the control's size.
  virtual void DoPaintBuffer(QImage& Buffer);
  void paintEvent(QPaintEvent* Event) override;
  void changeEvent(QEvent* Event) override;

private:
  void Invalidate();

  QImage FBuffer;
  bool FBufferValid = false;
  int FMin = 0;
  int FMax = 100;
  int FPosition = 0;
  QColor FBackColor;
  QColor FColor;
  int FContrast = 64;
  bool FFramed = true;
  int FBorderStyle = 0;
};
