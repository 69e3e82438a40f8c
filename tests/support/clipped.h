#pragma once
// Texts of a window that do not fit where they are drawn: labels, buttons,
// check boxes, radio buttons, read-only fields, group-box titles, tab
// captions, grid headers and grid cells whose text is wider (or, over several
// lines, higher) than the room its widget gives it, and widgets cut off by the
// edge of a parent (a scroll area's viewport, a fixed-width side bar), and
// chart texts (axis titles and labels) that the chart shortened with "..." or
// that stand outside the chart's picture. The room is measured with the
// widget's own font metrics and style (a wrapped label's words must each fit
// its width), so the answer holds for the pinned
// fonts of the test mains. Each finding reads
// "<object path>: "<text>" needs <n> px, has <m> px".
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsTextItem>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOption>
#include <QTabBar>
#include <QTableView>
#include <QTextDocument>
#include <QToolButton>
#include <QWidget>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace vtest {

struct ClipOptions {
    // Object names of widgets whose texts may be cut (a path shown with its
    // whole text in the hint, a log); their children are still checked.
    std::set<std::string> Exempt;
    // Grid cells are checked in the first rows only.
    int CellRows = 64;
    // Object names of grids that draw their current cell in bold.
    std::set<std::string> BoldCurrentCell{};
};

namespace clipped_detail {

inline QString Plain(QString t) {
    // "&&" is a literal ampersand, a lone "&" marks the mnemonic.
    t.replace("&&", QString(QChar(0xE000)));
    t.remove('&');
    t.replace(QChar(0xE000), "&");
    return t;
}

inline QStringList Lines(const QString& t) {
    QString s = t;
    s.replace("\r\n", "\n");
    s.replace('\r', '\n');
    return s.split('\n');
}

// The widest line; blanks at a line's end show nothing.
inline int Wide(const QFontMetrics& fm, const QString& t) {
    int w = 0;
    for (QString l : Lines(t)) {
        while (l.endsWith(' ')) l.chop(1);
        w = std::max(w, fm.horizontalAdvance(l));
    }
    return w;
}

inline int High(const QFontMetrics& fm, const QString& t) {
    const int n = static_cast<int>(Lines(t).size());
    return fm.height() + (n - 1) * fm.lineSpacing();
}

inline std::string PathOf(const QWidget* w, const QWidget* root) {
    std::string p;
    for (const QObject* o = w; o && o != root->parentWidget(); o = o->parent()) {
        const std::string n = o->objectName().isEmpty() ? o->metaObject()->className() : o->objectName().toStdString();
        p = p.empty() ? n : n + "/" + p;
        if (o == root) break;
    }
    return p;
}

inline bool Exempt(const QWidget* w, const ClipOptions& o) {
    return !w->objectName().isEmpty() && o.Exempt.count(w->objectName().toStdString()) != 0;
}

// The part of `w` (in its own coordinates) that its parents up to `root` leave visible.
inline QRect VisiblePart(const QWidget* w, const QWidget* root) {
    QRect r = w->rect();
    QPoint off(0, 0); // w's origin in the coordinates of the current ancestor
    const QWidget* child = w;
    // Inside a scroll area that scrolls along a direction nothing above cuts along it.
    bool freeX = false, freeY = false;
    for (const QWidget* a = w->parentWidget(); a && child != root; child = a, a = a->parentWidget()) {
        off += child->pos();
        if (const auto* sa = qobject_cast<const QAbstractScrollArea*>(a->parentWidget()); sa && sa->viewport() == a) {
            freeX = freeX || sa->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
            freeY = freeY || sa->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
        }
        QRect room = a->rect().translated(-off);
        if (freeX) room.setLeft(r.left()), room.setRight(r.right());
        if (freeY) room.setTop(r.top()), room.setBottom(r.bottom());
        r &= room;
        if (a == root) break;
    }
    return r;
}

inline void Report(std::vector<std::string>& out, const QWidget* w, const QWidget* root, const QString& text,
                   int need, int have, const char* what = "") {
    QString t = text;
    t.replace('\r', "\\r").replace('\n', "\\n");
    out.push_back(PathOf(w, root) + what + ": \"" + t.toStdString() + "\" needs " + std::to_string(need) +
                  " px, has " + std::to_string(have) + " px");
}

// The text is laid in `room` by `align` (left, right or centred); it must fit
// the room and lie in the part of the widget that its parents show.
inline void CheckBox(std::vector<std::string>& out, const QWidget* w, const QWidget* root, const QString& text,
                     const QRect& room, int iconW, Qt::Alignment align = Qt::AlignLeft) {
    if (text.isEmpty()) return;
    const QFontMetrics fm = w->fontMetrics();
    const int need = Wide(fm, text) + iconW;
    const QRect vis = VisiblePart(w, root);
    int left = room.left();
    if (align & Qt::AlignRight) left = room.right() + 1 - need;
    if (align & Qt::AlignHCenter) left = room.left() + (room.width() - need) / 2;
    const int shown = std::min(room.right() + 1, vis.right() + 1) - std::max(room.left(), vis.left());
    if (need > room.width() || left < vis.left() || left + need > vis.right() + 1)
        Report(out, w, root, text, need, std::max(0, shown));
    const int h = High(fm, text);
    const int hv = std::min(room.bottom(), vis.bottom()) - std::max(room.top(), vis.top()) + 1;
    if (h > hv + 1) Report(out, w, root, text, h, std::max(0, hv), " (height)");
}

inline void CheckHeader(std::vector<std::string>& out, const QHeaderView* h, const QWidget* root) {
    const QAbstractItemModel* m = h->model();
    if (!m || !h->isVisible()) return;
    // Sections of a selected row or column are drawn in bold.
    QFont font = h->font();
    if (h->highlightSections()) font.setBold(true);
    const QFontMetrics fm(font);
    const int margin = h->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, h);
    const bool across = h->orientation() == Qt::Horizontal;
    const int n = across ? m->columnCount() : m->rowCount();
    for (int s = 0; s < n; ++s) {
        if (h->isSectionHidden(s)) continue;
        const QString t = m->headerData(s, h->orientation(), Qt::DisplayRole).toString();
        if (t.trimmed().isEmpty()) continue;
        const int size = h->sectionSize(s);
        const std::string where = " section " + std::to_string(s);
        const QVariant al = m->headerData(s, h->orientation(), Qt::TextAlignmentRole);
        const int align = al.isValid() ? al.toInt() : int(h->defaultAlignment());
        if (across && (align & Qt::TextWordWrap)) {
            // Wrapped: every word fits the width and the lines fit the height.
            int word = 0;
            for (const QString& l : Lines(t))
                for (const QString& wd : l.split(' ', Qt::SkipEmptyParts)) word = std::max(word, fm.horizontalAdvance(wd));
            if (word + 2 * margin > size) Report(out, h, root, t, word + 2 * margin, size, where.c_str());
            const int hh = fm.boundingRect(QRect(0, 0, std::max(1, size - 2 * margin), 10000),
                                           Qt::AlignCenter | Qt::TextWordWrap, t)
                               .height();
            if (hh > h->height()) Report(out, h, root, t, hh, h->height(), (where + " (height)").c_str());
            continue;
        }
        const int need = across ? Wide(fm, t) + 2 * margin : High(fm, t) + 2 * margin;
        if (need > size) Report(out, h, root, t, need, size, where.c_str());
        if (across) {
            const int hh = High(fm, t) + margin;
            if (hh > h->height()) Report(out, h, root, t, hh, h->height(), (where + " (height)").c_str());
        }
    }
}

inline void CheckCells(std::vector<std::string>& out, const QTableView* t, const QWidget* root, int rows,
                       bool boldCurrent = false) {
    const QAbstractItemModel* m = t->model();
    if (!m) return;
    const QFontMetrics fm = t->fontMetrics();
    const int margin = t->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, t) + 1;
    for (int r = 0; r < std::min(rows, m->rowCount()); ++r) {
        if (t->isRowHidden(r)) continue;
        for (int c = 0; c < m->columnCount(); ++c) {
            if (t->isColumnHidden(c)) continue;
            const QModelIndex i = m->index(r, c);
            const QString s = m->data(i, Qt::DisplayRole).toString();
            if (s.trimmed().isEmpty()) continue;
            QFontMetrics cfm = fm;
            if (const QVariant f = m->data(i, Qt::FontRole); f.isValid()) cfm = QFontMetrics(f.value<QFont>());
            if (boldCurrent && i == t->currentIndex()) {
                QFont b = t->font();
                if (const QVariant f = m->data(i, Qt::FontRole); f.isValid()) b = f.value<QFont>();
                b.setBold(true);
                cfm = QFontMetrics(b);
            }
            const int w = t->columnWidth(c) * t->columnSpan(r, c);
            const std::string where = " cell " + std::to_string(r) + "," + std::to_string(c);
            if (t->wordWrap()) {
                // Wrapped: every word fits the width and the lines fit the row.
                int word = 0;
                for (const QString& l : Lines(s))
                    for (const QString& wd : l.split(' ', Qt::SkipEmptyParts)) word = std::max(word, cfm.horizontalAdvance(wd));
                if (word + 2 * margin > w) Report(out, t, root, s, word + 2 * margin, w, where.c_str());
                const int h = cfm.boundingRect(QRect(0, 0, std::max(1, w - 2 * margin), 10000),
                                               Qt::AlignCenter | Qt::TextWordWrap, s)
                                  .height();
                if (h > t->rowHeight(r)) Report(out, t, root, s, h, t->rowHeight(r), (where + " (height)").c_str());
                continue;
            }
            const int need = Wide(cfm, s) + 2 * margin;
            if (need > w) Report(out, t, root, s, need, w, where.c_str());
            const int h = High(cfm, s);
            if (h > t->rowHeight(r)) Report(out, t, root, s, h, t->rowHeight(r),
                                            (" cell " + std::to_string(r) + "," + std::to_string(c) + " (height)").c_str());
        }
    }
}

// Texts of a chart: axis titles and labels are text items of its scene; a
// title or label without the room it needs is shortened to end in "...".
inline void CheckChart(std::vector<std::string>& out, const QChartView* v, const QWidget* root) {
    if (!v->scene()) return;
    const QRect room = v->viewport()->rect();
    for (QGraphicsItem* it : v->scene()->items()) {
        if (!it->isVisible()) continue;
        QString t;
        if (const auto* ti = dynamic_cast<const QGraphicsTextItem*>(it))
            t = ti->toPlainText();
        else if (const auto* si = dynamic_cast<const QGraphicsSimpleTextItem*>(it))
            t = si->text();
        else
            continue;
        if (t.trimmed().isEmpty()) continue;
        const QRect box = v->mapFromScene(it->sceneBoundingRect()).boundingRect();
        if (t.endsWith("...") || t.endsWith(QChar(0x2026)))
            Report(out, v, root, t, 0, box.width(), " (chart text shortened)");
        else if (!room.adjusted(-1, -1, 1, 1).contains(box))
            Report(out, v, root, t, box.width(), room.intersected(box).width(),
                   " (chart text outside the chart)");
    }
}

} // namespace clipped_detail

// Every text of `root` and its visible children that is cut. Empty when
// everything can be read.
inline std::vector<std::string> ClippedTexts(QWidget* root, const ClipOptions& o = {}) {
    using namespace clipped_detail;
    std::vector<std::string> out;
    // Layouts that wait for the event loop are settled first.
    for (int i = 0; i < 4; ++i) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QList<QWidget*> all = root->findChildren<QWidget*>();
    all.prepend(root);
    for (QWidget* w : all) {
        if (!w->isVisible() || Exempt(w, o)) continue;
        QStyle* st = w->style();
        if (auto* l = qobject_cast<QLabel*>(w)) {
            if (!l->pixmap().isNull() || l->text().isEmpty()) continue;
            QString t = l->text();
            if (l->textFormat() == Qt::RichText || (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(t))) {
                QTextDocument d;
                d.setDefaultFont(l->font());
                d.setHtml(t);
                t = d.toPlainText();
            }
            if (l->wordWrap()) {
                const int need = l->heightForWidth(l->contentsRect().width());
                const QRect vis = l->contentsRect() & VisiblePart(l, root);
                if (need > vis.height()) Report(out, l, root, t, need, vis.height(), " (wrapped height)");
                // A word wider than the label is broken inside it ("eV/" over "g").
                const int room = l->contentsRect().width() - 2 * (l->margin() + std::max(0, l->indent()));
                for (const QString& line : Lines(t))
                    for (const QString& word : line.split(' ', Qt::SkipEmptyParts))
                        if (const int w = l->fontMetrics().horizontalAdvance(word); w > room)
                            Report(out, l, root, word, w, room, " (word broken)");
                continue;
            }
            const int m = l->margin() + std::max(0, l->indent());
            CheckBox(out, l, root, t, l->contentsRect().adjusted(m, 0, -m, 0), 0, l->alignment());
        } else if (auto* b = qobject_cast<QPushButton*>(w)) {
            QStyleOptionButton opt;
            opt.initFrom(b);
            opt.features = b->isFlat() ? QStyleOptionButton::Flat : QStyleOptionButton::None;
            const QRect room = st->subElementRect(QStyle::SE_PushButtonContents, &opt, b);
            const int icon = b->icon().isNull() ? 0 : b->iconSize().width() + 4;
            CheckBox(out, b, root, Plain(b->text()), room, icon, Qt::AlignHCenter);
        } else if (auto* c = qobject_cast<QCheckBox*>(w)) {
            QStyleOptionButton opt;
            opt.initFrom(c);
            CheckBox(out, c, root, Plain(c->text()), st->subElementRect(QStyle::SE_CheckBoxContents, &opt, c), 0);
        } else if (auto* r = qobject_cast<QRadioButton*>(w)) {
            QStyleOptionButton opt;
            opt.initFrom(r);
            CheckBox(out, r, root, Plain(r->text()), st->subElementRect(QStyle::SE_RadioButtonContents, &opt, r), 0);
        } else if (auto* t = qobject_cast<QToolButton*>(w)) {
            if (t->toolButtonStyle() == Qt::ToolButtonIconOnly && (!t->icon().isNull() || t->arrowType() != Qt::NoArrow))
                continue;
            if (t->text().isEmpty()) continue;
            const int icon = t->icon().isNull() || t->toolButtonStyle() == Qt::ToolButtonTextOnly
                                 ? 0
                                 : t->iconSize().width() + 4;
            CheckBox(out, t, root, Plain(t->text()), t->rect().adjusted(3, 3, -3, -3), icon,
                     t->toolButtonStyle() == Qt::ToolButtonTextOnly ? Qt::AlignHCenter : Qt::AlignLeft);
        } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
            if (g->title().isEmpty()) continue;
            QStyleOptionGroupBox opt;
            opt.initFrom(g);
            opt.text = g->title();
            opt.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
            if (g->isCheckable()) opt.subControls |= QStyle::SC_GroupBoxCheckBox;
            opt.lineWidth = 1;
            QRect label = st->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, g);
            const QRect vis = VisiblePart(g, root);
            if (!vis.contains(label))
                Report(out, g, root, Plain(g->title()), label.right() + 1, vis.right() + 1, " (title)");
        } else if (auto* tb = qobject_cast<QTabBar*>(w)) {
            const QFontMetrics fm = tb->fontMetrics();
            const int pad = st->pixelMetric(QStyle::PM_TabBarTabHSpace, nullptr, tb);
            const QRect vis = VisiblePart(tb, root);
            for (int i = 0; i < tb->count(); ++i) {
                if (!tb->isTabVisible(i)) continue;
                const QString text = Plain(tb->tabText(i));
                const QRect r = tb->tabRect(i);
                const int need = fm.horizontalAdvance(text) + pad +
                                 (tb->tabIcon(i).isNull() ? 0 : tb->iconSize().width() + 4);
                if (need > r.width()) Report(out, tb, root, text, need, r.width(), " (tab)");
                if (!vis.contains(r.adjusted(0, 0, -1, 0)))
                    Report(out, tb, root, text, r.right() + 1, vis.right() + 1, " (tab off the bar)");
            }
        } else if (auto* cv = qobject_cast<QChartView*>(w)) {
            CheckChart(out, cv, root);
        } else if (auto* h = qobject_cast<QHeaderView*>(w)) {
            CheckHeader(out, h, root);
        } else if (auto* v = qobject_cast<QTableView*>(w)) {
            CheckCells(out, v, root, o.CellRows, o.BoldCurrentCell.count(v->objectName().toStdString()) != 0);
        } else if (auto* le = qobject_cast<QLineEdit*>(w)) {
            // A read-only field (a read-out) shows its whole text; one the user
            // types into scrolls as it must.
            if (!le->isReadOnly() || le->displayText().isEmpty()) continue;
            QStyleOptionFrame opt;
            opt.initFrom(le);
            opt.lineWidth = le->hasFrame() ? st->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, le) : 0;
            const QMargins tm = le->textMargins();
            // QLineEdit keeps 2 px between its contents rectangle and the text.
            const QRect room = st->subElementRect(QStyle::SE_LineEditContents, &opt, le)
                                   .adjusted(2 + tm.left(), 0, -2 - tm.right(), 0);
            CheckBox(out, le, root, le->displayText(), room, 0, le->alignment() & Qt::AlignHorizontal_Mask);
        } else if (auto* cb = qobject_cast<QComboBox*>(w)) {
            if (cb->isEditable() || cb->currentText().isEmpty()) continue;
            QStyleOptionComboBox opt;
            opt.initFrom(cb);
            opt.editable = false;
            const QRect field = st->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, cb);
            CheckBox(out, cb, root, cb->currentText(), field.adjusted(2, 0, -2, 0), 0);
        }
    }
    return out;
}

// Whether a grid shows all its columns without a horizontal scroll.
inline bool AllColumnsShown(const QAbstractItemView* v) {
    const auto* t = qobject_cast<const QTableView*>(v);
    if (!t) return true;
    int sum = 0;
    for (int c = 0; c < t->model()->columnCount(); ++c)
        if (!t->isColumnHidden(c)) sum += t->columnWidth(c);
    return sum <= t->viewport()->width();
}

} // namespace vtest
