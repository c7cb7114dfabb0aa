#pragma once
// TPageControl: tabs whose pages can be enabled, disabled and brought to the front from code without
// raising the change event; OnChange is raised only when the operator changes the front tab.

#include <QTabWidget>

namespace erp::framework {

class TPageControl;

class TTabSheet : public QWidget {
    Q_OBJECT
public:
    // Creates the page and appends it to the page control with the caption.
    TTabSheet(const QString& objectName, const QString& caption, TPageControl* pageControl);

    TPageControl* pageControl() const;
    int pageIndex() const;
    // Enabled state of the tab (a disabled tab and its contents take no input).
    void setTabEnabled(bool enabled);
    bool tabEnabled() const;
    void setImageIndex(int index);  // the index of the tab's picture in the screen's list (-1 none); kept, not drawn
    int imageIndex() const;

private:
    TPageControl* pageControl_;
    int imageIndex_ = -1;
};

class TPageControl : public QTabWidget {
    Q_OBJECT
public:
    explicit TPageControl(const QString& objectName, QWidget* parent = nullptr);

    // Brings the page to the front; raises no OnChange.
    void setActivePage(TTabSheet* page);
    TTabSheet* activePage() const;
    TTabSheet* page(int index) const;
    int pageCount() const;

    // The operator's move to the next (+1) or previous (-1) enabled tab, around the ends: raises
    // OnChange like a click, and the list of the new front tab takes the focus.
    void stepPage(int direction);
    // Gives the focus to the list of the front tab (its first list, if it has one that takes input).
    void focusFrontList();

signals:
    // The operator brought another tab to the front (click, keyboard).
    void OnChange();

private:
    friend class TTabSheet;
    void addPage(TTabSheet* page, const QString& caption);
    int fromCode_ = 0;  // > 0 while code changes the front tab
};

}  // namespace erp::framework
