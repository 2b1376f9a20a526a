#include "line/animate_widget.h"

#include "line/screen_tick.h"

#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QWindow>

#include <algorithm>
#include <vector>

// The clip is compiled into this library; a static library must register its resources
// itself, or the linker drops them.
static void InitClipResource()
{
    static const bool registered = [] {
        Q_INIT_RESOURCE(eth_v);
        return true;
    }();
    (void)registered;
}

namespace karvel {

namespace {

const QString kClip = QStringLiteral(":/Eth_v.gif");

} // namespace

// The frames, decoded and scaled once for every control, and the controls that play,
// advanced at the screen's tick. Made with the first control and gone with the last, so that no
// pixmap outlives the application.
class TFlowClip {
public:
    static std::shared_ptr<TFlowClip> Shared()
    {
        static std::weak_ptr<TFlowClip> shared;
        std::shared_ptr<TFlowClip> clip = shared.lock();
        if (!clip) {
            clip = std::make_shared<TFlowClip>();
            shared = clip;
        }
        return clip;
    }

    TFlowClip()
    {
        InitClipResource();
        QImageReader reader(kClip);
        reader.setScaledSize(QSize(TAnimateWidget::kSide, TAnimateWidget::kSide));
        for (QImage image = reader.read(); !image.isNull(); image = reader.read())
            frames_.push_back(QPixmap::fromImage(image));
    }
    ~TFlowClip() { TScreenTick::Unsubscribe(this); }
    TFlowClip(const TFlowClip&) = delete;
    TFlowClip& operator=(const TFlowClip&) = delete;

    int FrameCount() const { return static_cast<int>(frames_.size()); }
    const QPixmap* Frame(int index) const
    {
        return index >= 0 && index < FrameCount() ? &frames_[static_cast<size_t>(index)] : nullptr;
    }

    void SetPlaying(TAnimateWidget* control, bool playing)
    {
        const auto at = std::find(playing_.begin(), playing_.end(), control);
        if (playing && at == playing_.end())
            playing_.push_back(control);
        else if (!playing && at != playing_.end())
            playing_.erase(at);
        // On the screen's tick only while something plays.
        if (playing_.empty())
            TScreenTick::Unsubscribe(this);
        else if (!TScreenTick::Subscribed(this))
            TScreenTick::Subscribe(this, [this] { Tick(); });
    }

private:
    void Tick()
    {
        for (TAnimateWidget* control : playing_)
            if (control->OnScreen())
                control->Advance();
    }

    std::vector<QPixmap> frames_;
    std::vector<TAnimateWidget*> playing_;
};

TAnimateWidget::TAnimateWidget(QWidget* parent) : QWidget(parent), clip_(TFlowClip::Shared())
{
    setFixedSize(kSide, kSide);
}

TAnimateWidget::~TAnimateWidget()
{
    clip_->SetPlaying(this, false);
}

void TAnimateWidget::SetActive(bool active)
{
    if (active == active_)
        return;
    active_ = active;
    clip_->SetPlaying(this, active); // stopped, the frame on view stays
}

int TAnimateWidget::ClipFrameCount() const
{
    return clip_->FrameCount();
}

bool TAnimateWidget::OnScreen() const
{
    if (!isVisible())
        return false;
    const QWidget* top = window();
    const QWindow* handle = top->windowHandle();
    return !top->isMinimized() && handle != nullptr && handle->isExposed();
}

void TAnimateWidget::Advance()
{
    const int frames = clip_->FrameCount();
    if (frames == 0)
        return;
    frame_ = (frame_ + kFramesPerPaint) % frames;
    backdrop_.Take();
    update();
}

void TAnimateWidget::paintEvent(QPaintEvent*)
{
    if (backdrop_.Taking())
        return; // what is behind the control is being taken
    QPainter painter(this);
    if (backdrop_.Taken())
        backdrop_.Paint(painter);
    if (const QPixmap* frame = clip_->Frame(frame_))
        painter.drawPixmap(0, 0, *frame);
}

} // namespace karvel
