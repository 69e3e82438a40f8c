#include "model/ui/LazyIcon.h"

#include <QIconEngine>
#include <QPainter>

#include <memory>
#include <optional>

namespace voren::model {

namespace {

// The icon and the function that makes it, shared by the copies of an engine.
struct Made {
    std::function<QIcon()> make;
    std::optional<QIcon> icon;
    const QIcon& Get() {
        if (!icon) {
            icon = make ? make() : QIcon();
            make = nullptr;
        }
        return *icon;
    }
};

class LazyIconEngine : public QIconEngine {
public:
    explicit LazyIconEngine(std::shared_ptr<Made> made) : made_(std::move(made)) {}
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        made_->Get().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return made_->Get().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        return made_->Get().pixmap(size, scale, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return made_->Get().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return made_->Get().availableSizes(mode, state);
    }
    QString iconName() override { return made_->Get().name(); }
    bool isNull() override { return made_->Get().isNull(); }
    QString key() const override { return QStringLiteral("voren-lazy"); }
    QIconEngine* clone() const override { return new LazyIconEngine(made_); }

private:
    std::shared_ptr<Made> made_;
};

} // namespace

QIcon LazyIcon(std::function<QIcon()> make) {
    auto made = std::make_shared<Made>();
    made->make = std::move(make);
    return QIcon(new LazyIconEngine(std::move(made)));
}

} // namespace voren::model
