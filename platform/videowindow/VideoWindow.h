#pragma once
// The preview's video window: a widget with a black background that shows the
// pictures its renderer filter receives, scaled to fit with their aspect kept.
//
// The widget gives its renderer through IFilter: the client notifies it while the
// renderer is added to and removed from a graph, and asks for the filter itself.
// The renderer's input takes RGB32 (VIDEOINFOHEADER) of any positive width and a
// height of either sign. Its Receive waits, on the streaming thread, until the
// stream time reaches the sample's start (a stop wakes it at once), copies the
// picture top row first and queues a repaint; the GUI thread never waits for the
// streaming thread. A renderer whose widget is gone draws nowhere.

#include "dshow/DShow.h"

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <memory>

constexpr IID IID_IFilter = MakeGuid("887F94DA-29E9-44C6-B48E-1FBF0FB59878");
// The class of the renderer filter.
constexpr CLSID CLSID_VelmoraVideoRenderer = MakeGuid("97E9056D-9FB6-435E-86D9-A08D44562646");

enum class TFilterOperation : std::int32_t { Adding = 0, Added = 1, Removing = 2, Removed = 3 };

struct IFilter : IUnknown {
  // The renderer filter, made on Adding; VFW_E_NOT_FOUND before that.
  virtual HRESULT GetFilter(IBaseFilter** Filter) = 0;
  virtual HRESULT NotifyFilter(TFilterOperation Operation) = 0;
};
template <>
inline constexpr const GUID* IidOf<IFilter> = &IID_IFilter;

class TVideoFrameStore;

class TVideoWindow : public QWidget {
  Q_OBJECT
public:
  explicit TVideoWindow(QWidget* Parent = nullptr);
  ~TVideoWindow() override;

  // The window's filter interface, with a reference for the caller.
  ComPtr<IFilter> FilterInterface() const;

  // The last picture received (null before any) and the pictures received so far.
  QImage LastFrame() const;
  std::uint64_t ShownPictures() const;

protected:
  void paintEvent(QPaintEvent* Event) override;

private:
  std::shared_ptr<TVideoFrameStore> FStore;
  ComPtr<IFilter> FFilter;
};
