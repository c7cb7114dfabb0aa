#include "host/framework/pagecontrol.h"



namespace erp::framework {

namespace {
// Marks a change of the front tab made by code, so that it raises no OnChange.
class FromCode {
public:
    explicit FromCode(int& depth) : depth_(depth) { ++depth_; }
    ~FromCode() { --depth_; }
    FromCode(const FromCode&) = delete;
    FromCode& operator=(const FromCode&) = delete;

private:
    int& depth_;
};
}  // namespace

TTabSheet::TTabSheet(const QString& objectName, const QString& caption, TPageControl* pageControl)
    : QWidget(pageControl), pageControl_(pageControl) {
    setObjectName(objectName);
    pageControl->addPage(this, caption);
}

TPageControl* TTabSheet::pageControl() const { return pageControl_; }
int TTabSheet::pageIndex() const { return pageControl_->indexOf(const_cast<TTabSheet*>(this)); }

void TTabSheet::setTabEnabled(bool enabled) {
    FromCode scope(pageControl_->fromCode_);
    pageControl_->setTabEnabled(pageIndex(), enabled);
}

bool TTabSheet::tabEnabled() const { return pageControl_->isTabEnabled(pageIndex()); }

void TTabSheet::setImageIndex(int index) { imageIndex_ = index; }
int TTabSheet::imageIndex() const { return imageIndex_; }

TPageControl::TPageControl(const QString& objectName, QWidget* parent) : QTabWidget(parent) {
    setObjectName(objectName);
    connect(this, &QTabWidget::currentChanged, this, [this] {
        if (fromCode_ == 0)
            emit OnChange();
    });
}

void TPageControl::addPage(TTabSheet* page, const QString& caption) {
    FromCode scope(fromCode_);
    addTab(page, caption);
}

void TPageControl::setActivePage(TTabSheet* page) {
    FromCode scope(fromCode_);
    setCurrentWidget(page);
}

TTabSheet* TPageControl::activePage() const { return qobject_cast<TTabSheet*>(currentWidget()); }
TTabSheet* TPageControl::page(int index) const { return qobject_cast<TTabSheet*>(widget(index)); }
int TPageControl::pageCount() const { return count(); }

}  // namespace erp::framework
