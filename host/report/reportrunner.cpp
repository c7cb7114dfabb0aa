/*
 * Lays a report's rows out into pages and either writes them as padded text or paints them on a
 * paged device. Both ReportRunner entry points take the same path: Rows settles the parameters and
 * the row source, then Layout runs twice over a fresh cursor, first with drawing off to count the
 * pages, then with drawing on. The count must reach setPages() before the second run, because each
 * heading prints the total. Both runs must break pages at the same rows, so they ask the same sink
 * for heights and read the same source.
 */
#include "host/report/reportrunner.h"

#include "host/data/dataset.h"
#include "host/data/format.h"
#include "host/db/dtmdbgeral.h"
#include "host/db/sqlparams.h"
#include "host/report/reportdata.h"
#include "host/report/reportdesignerdialog.h"

#include <QFontMetricsF>
#include <QIODevice>
#include <QLocale>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QSqlRecord>

#include <memory>
#include <optional>

namespace erp::report {

namespace {

// One fixed locale for numbers, so a report reads the same whatever the machine's regional
// settings are.
const QLocale& ptBR() {
    static const QLocale locale(QLocale::Portuguese, QLocale::Brazil);
    return locale;
}

// ---- rows ---------------------------------------------------------------------------------------

// One forward pass over a report's rows.
class RowCursor {
public:
    virtual ~RowCursor() = default;
    virtual QStringList fields() const = 0;
    // A cursor starts before the first row: value() may be called only after next() has returned
    // true.
    virtual bool next() = 0;
    virtual QVariant value(int field) const = 0;
};

class QueryCursor : public RowCursor {
public:
    // record_ must be read from query_, since the argument has been moved from by then. That works
    // because query_ is declared before record_, and members are initialised in order of
    // declaration.
    explicit QueryCursor(QSqlQuery query) : query_(std::move(query)), record_(query_.record()) {}
    QStringList fields() const override {
        QStringList names;
        for (int index = 0; index < record_.count(); ++index)
            names << record_.fieldName(index);
        return names;
    }
    bool next() override { return query_.next(); }
    QVariant value(int field) const override { return query_.value(field); }

private:
    QSqlQuery query_;
    QSqlRecord record_;
};

// The data set's current view: filter on, index order.
class DataSetCursor : public RowCursor {
public:
    // Keeps a reference only, so the data set must outlive the cursor, and its view must not
    // change during a pass.
    explicit DataSetCursor(const erp::data::ClientDataSet& set) : set_(set) {}
    QStringList fields() const override {
        QStringList names;
        for (int index = 0; index < set_.fieldCount(); ++index)
            names << set_.field(index).fieldName();
        return names;
    }
    bool next() override {
        // Ends the previous row's scope even when no row follows, so none is left open after the
        // last one.
        scope_.reset();
        if (++position_ >= set_.recordCount())
            return false;
        // position_ counts rows of the view; viewRow() translates it, and value() then reads that
        // row for as long as the scope is held.
        scope_.emplace(set_, set_.viewRow(position_));
        return true;
    }
    QVariant value(int field) const override { return set_.field(field).value(); }

private:
    const erp::data::ClientDataSet& set_;
    int position_ = -1;
    std::optional<erp::data::ClientDataSet::ReadRowScope> scope_;
};

// ---- values -------------------------------------------------------------------------------------

QDate dateOfValue(const QVariant& value) {
    if (value.typeId() == QMetaType::QDate)
        return value.toDate();
    if (value.typeId() == QMetaType::QDateTime)
        return value.toDateTime().date();
    // Other types count as dates when their text starts with an ISO date: "2024-03-05 10:00" gives
    // 5 March 2024. "05/03/2024" gives an invalid date, and formatValue() then prints the text
    // unchanged.
    const QString text = value.toString();
    QDate date = QDate::fromString(text.left(10), Qt::ISODate);
    return date;
}

// The text of a value without a column's format. It also serves as the key of a group break and of
// the lookup in a column's values, so a change here can split or merge groups and miss code words.
QString plainText(const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::Double:
        case QMetaType::Float:
            return erp::data::formatGeneral(value.toDouble(), ptBR());
        case QMetaType::QDate:
            return value.toDate().toString(QStringLiteral("dd/MM/yyyy"));
        case QMetaType::QDateTime: {
            const QDateTime stamp = value.toDateTime();
            // A stamp at exactly midnight prints as a plain date; a time of 00:00:01 brings the
            // time part back.
            return stamp.toString(stamp.time() == QTime(0, 0) ? QStringLiteral("dd/MM/yyyy")
                                                              : QStringLiteral("dd/MM/yyyy HH:mm:ss"));
        }
        default:
            return value.toString();
    }
}

// The order of the tests matters: null gives an empty text, then a matching entry of the column's
// values wins over its format. With the values {"A": "Ativo"}, "A" prints as Ativo while "B" goes
// on to the format.
QString formatValue(const QVariant& value, const ReportColumn* column) {
    if (value.isNull())
        return {};
    if (!column)
        return plainText(value);
    if (!column->values.empty()) {
        const auto word = column->values.find(plainText(value));
        if (word != column->values.end())
            return word->second;
    }
    switch (column->format) {
        case ValueFormat::Money: {
            bool ok = false;
            const double number = value.toDouble(&ok);
            // Text that is no number stays visible as it came instead of turning into a zero
            // amount.
            return ok ? erp::data::formatMoney(number, ptBR()) : value.toString();
        }
        case ValueFormat::Date: {
            const QDate date = dateOfValue(value);
            return date.isValid() ? date.toString(QStringLiteral("dd/MM/yyyy")) : value.toString();
        }
        case ValueFormat::AsIs:
            break;
    }
    return plainText(value);
}

// ---- layout -------------------------------------------------------------------------------------

enum class LineKind { GroupHeader, Row, GroupFooter, Total, NoRows };

// One line of the body. Cells are filled only for a sink that draws (the counting pass skips them).
struct Line {
    LineKind kind = LineKind::Row;
    int level = 0;               // of a group line
    QString label;               // group header and footer, total
    std::vector<QString> cells;  // a row's texts; a footer's or total's sums ("" elsewhere)
};

// Where the laid-out pages go. The counting pass asks only for heights.
class Sink {
public:
    virtual ~Sink() = default;
    void setPages(int pages) { pages_ = pages; }  // counted by the first pass, for "Página N de M"
    int pages() const { return pages_; }
    // Body lines a group or total line takes (a footer whose label does not fit beside its sums takes
    // two); a row always takes one.
    virtual int height(const Line& line) const = 0;
    // beginPage(), line() and endPage() are called only while drawing, with pages numbered from 1.
    // height() is called in both passes, so its answer must not depend on what has been drawn.
    virtual void beginPage(int page) = 0;
    virtual void line(const Line& line) = 0;
    virtual void endPage() = 0;

protected:
    int pages_ = 0;
};

// Resolved field positions of a definition in the cursor's fields.
struct Bound {
    // Two kinds of index are kept here and must not be mixed: positions in the cursor's fields,
    // for reading values, and positions in the definition's columns, for formats and sums.
    std::vector<int> columns;  // cursor field of each column
    struct Group {
        int field;
        struct Placeholder {
            QString text;  // "{NAME}"
            int field;     // in the cursor
            int column;    // whose format applies; -1 for a field that is no column
        };
        std::vector<Placeholder> placeholders;
        std::vector<int> sums;  // column indexes
    };
    std::vector<Group> groups;
    std::vector<int> totalSums;  // column indexes
    std::vector<bool> summed;    // per column: added up somewhere
};

// Names match without regard to case; the first match wins, and -1 means that there is none.
int indexOf(const QStringList& fields, const QString& name) {
    for (int index = 0; index < fields.size(); ++index)
        if (fields[index].compare(name, Qt::CaseInsensitive) == 0)
            return index;
    return -1;
}

int columnOf(const ReportDefinition& definition, const QString& field) {
    for (std::size_t index = 0; index < definition.columns.size(); ++index)
        if (definition.columns[index].field.compare(field, Qt::CaseInsensitive) == 0)
            return static_cast<int>(index);
    return -1;
}

Bound bind(const ReportDefinition& definition, const QStringList& fields) {
    // Must come first: the lookups below can return -1, and apart from a placeholder's column
    // those results are used as indexes without another test.
    definition.checkFields(fields);
    static const QRegularExpression placeholder(QStringLiteral("\\{([A-Za-z0-9_]+)\\}"));
    Bound bound;
    for (const ReportColumn& column : definition.columns)
        bound.columns.push_back(indexOf(fields, column.field));
    for (const ReportGroup& group : definition.groups) {
        Bound::Group resolved{indexOf(fields, group.field), {}, {}};
        // Only letters, digits and underscores between braces make a placeholder; other text in
        // braces stays in the label as written. "{COD} - {NOME}" gives two entries, in that order.
        for (auto match = placeholder.globalMatch(group.label); match.hasNext();) {
            const QString name = match.next().captured(1);
            resolved.placeholders.push_back(
                {QLatin1Char('{') + name + QLatin1Char('}'), indexOf(fields, name), columnOf(definition, name)});
        }
        for (const QString& sum : group.sum)
            resolved.sums.push_back(columnOf(definition, sum));
        bound.groups.push_back(std::move(resolved));
    }
    for (const QString& sum : definition.total.sum)
        bound.totalSums.push_back(columnOf(definition, sum));
    // Marks the columns added up in a group or in the total, the only ones the counting pass has
    // to read.
    bound.summed.assign(definition.columns.size(), false);
    for (const Bound::Group& group : bound.groups)
        for (const int column : group.sums)
            bound.summed[std::size_t(column)] = true;
    for (const int column : bound.totalSums)
        bound.summed[std::size_t(column)] = true;
    return bound;
}

// Walks the rows once and hands the sink its pages: group breaks, subtotals, the grand total, a new page
// whenever the body is full (a group header never ends a page). Without `draw` only the pages are
// counted: the sink is asked for heights, and rows are not formatted. Returns the number of pages.
class Layout {
public:
    Layout(const ReportDefinition& definition, int bodyLines) : definition_(definition), capacity_(bodyLines) {}

    // For each row it finds the outermost group that changed, closes the old groups, opens the new
    // ones, adds the row to the sums and puts it. The state is set afresh at the start, so one
    // Layout can serve both passes.
    int run(RowCursor& cursor, Sink& sink, bool draw) {
        const QStringList fields = cursor.fields();
        const Bound bound = bind(definition_, fields);
        const std::size_t levels = definition_.groups.size();
        std::vector<Accumulator> open(levels, Accumulator(definition_.columns.size()));
        Accumulator total(definition_.columns.size());
        std::vector<QString> keys(levels);
        sink_ = &sink;
        draw_ = draw;
        labels_.assign(levels, QString());
        open_ = 0;
        page_ = 0;
        // Starting with a full page makes the first put() open page 1 by the ordinary page-break
        // path.
        used_ = capacity_;
        bool first = true;
        Line row;
        row.cells.resize(definition_.columns.size());
        std::vector<double> values(definition_.columns.size());
        while (cursor.next()) {
            // Equal to `levels` means that no group changed, and then neither the footer loop nor
            // the header loop below runs.
            std::size_t changed = levels;
            for (std::size_t level = 0; level < levels; ++level) {
                QString key = plainText(cursor.value(bound.groups[level].field));
                // Only the outermost change is noted, as all groups inside it break too. With
                // groups city and client, a new city gives 0, so the client group restarts even
                // when the client's key is equal.
                if (changed == levels && (first || key != keys[level]))
                    changed = level;
                // Stored for the inner levels as well, after the change has been found, because
                // the next row is compared with these keys.
                keys[level] = std::move(key);
            }
            // Footers go from the inside out: with 3 levels and changed = 1, level 2 closes before
            // level 1. They must precede the headers below, which overwrite the labels and clear
            // the sums that footers print.
            if (!first)
                for (std::size_t level = levels; level-- > changed;)
                    footer(level, open[level], bound.groups[level].sums);
            for (std::size_t level = changed; level < levels; ++level) {
                open[level].reset();
                header(level, cursor, bound.groups[level]);
            }
            first = false;
            for (std::size_t column = 0; column < values.size(); ++column) {
                // A summed column is read even when only counting, since the width of its sum
                // decides whether a footer takes one line or two.
                if (!bound.summed[column] && !draw)
                    continue;
                const QVariant value = cursor.value(bound.columns[column]);
                if (bound.summed[column])
                    values[column] = value.toDouble();
                if (draw)
                    row.cells[column] = formatValue(value, &definition_.columns[column]);
            }
            // Each level adds up the rows itself, so an outer group's sums do not depend on when
            // its inner groups are reset.
            for (Accumulator& group : open)
                group.add(values);
            total.add(values);
            put(row, 1, 0);
        }
        // Still true only when the cursor gave no row. No group was opened then, so there are no
        // footers; a total that is present still follows the message, with sums of 0.
        if (first) {
            Line none;
            none.kind = LineKind::NoRows;
            none.label = QStringLiteral("Nenhum registro encontrado.");
            put(none, 1, 0);
        } else {
            // The last row has no successor to trigger its group breaks, so the groups still open
            // are closed here.
            for (std::size_t level = levels; level-- > 0;)
                footer(level, open[level], bound.groups[level].sums);
        }
        if (definition_.total.present)
            totalLine(total, bound.totalSums);
        // put() ends a page only when it starts the next one, so the last page is left to end
        // here. At least one page exists, because a report without rows has put its message.
        if (draw)
            sink.endPage();
        return page_;
    }

private:
    struct Accumulator {
        explicit Accumulator(std::size_t columns) : sums(columns, 0.0) {}
        void reset() {
            count = 0;
            std::fill(sums.begin(), sums.end(), 0.0);
        }
        void add(const std::vector<double>& values) {
            ++count;
            for (std::size_t column = 0; column < values.size(); ++column)
                sums[column] += values[column];
        }
        long long count = 0;
        std::vector<double> sums;
    };

    // Puts one line of `height` body lines, on a new page if it does not fit together with the
    // `keepWithNext` lines after it. Those are only reserved, not counted as used. With a capacity
    // of 60, a header that keeps one line still fits at 58 used (58 + 1 + 1 = 60) but moves on at
    // 59. The test is not repeated on the new page, so the line is placed there in any case.
    void put(const Line& line, int height, int keepWithNext) {
        if (used_ + height + keepWithNext > capacity_) {
            if (draw_ && page_ > 0)
                sink_->endPage();
            // Counted with or without drawing; this is the number run() returns.
            ++page_;
            if (draw_)
                sink_->beginPage(page_);
            // Must be cleared before the repeated headers, whose own lines count against the new
            // page.
            used_ = 0;
            // A page that starts inside groups names them again.
            for (std::size_t level = 0; level < open_; ++level) {
                Line again;
                again.kind = LineKind::GroupHeader;
                again.level = static_cast<int>(level);
                again.label = labels_[level] + QStringLiteral(" (continuação)");
                if (draw_)
                    sink_->line(again);
                used_ += sink_->height(again);
            }
        }
        if (draw_)
            sink_->line(line);
        used_ += height;
    }

    // Fills the label's placeholders from the current row, so it must run while the cursor stands
    // on the group's first row. A field that is also a column is shown in that column's format.
    void header(std::size_t level, const RowCursor& cursor, const Bound::Group& group) {
        QString label = definition_.groups[level].label;
        for (const Bound::Group::Placeholder& placeholder : group.placeholders)
            label.replace(
                placeholder.text,
                formatValue(cursor.value(placeholder.field),
                            placeholder.column < 0 ? nullptr : &definition_.columns[std::size_t(placeholder.column)]));
        Line line;
        line.kind = LineKind::GroupHeader;
        line.level = static_cast<int>(level);
        line.label = label;
        // Kept for the group's footer and for the repeated header on later pages.
        labels_[level] = label;
        // While this header is being put, only the outer groups count as open; otherwise a page
        // break here would print the group's name twice, once as a continuation.
        open_ = level;
        // With the headers of the inner groups and the first row: a header never ends a page.
        put(line, sink_->height(line), int(definition_.groups.size() - level));
        // From now on a page break repeats this header too.
        open_ = level + 1;
    }

    // Fills the cells when counting as well, because height() compares the label with the first
    // sum. Columns without a sum keep an empty cell, which is how the sinks know where the label
    // may run on.
    Line sumsLine(LineKind kind, int level, QString label, bool count, long long rows, const std::vector<double>& sums,
                  const std::vector<int>& columns) const {
        Line line;
        line.kind = kind;
        line.level = level;
        // The quantity becomes part of the label, so it can push a footer to two lines. 12345 rows
        // print as 12.345.
        if (count)
            label += QStringLiteral("   Quantidade: ") + ptBR().toString(rows);
        line.label = std::move(label);
        line.cells.assign(definition_.columns.size(), QString());
        for (const int column : columns) {
            // A copy, because its values are cleared below while the definition must stay as it is
            // for the rows.
            ReportColumn format = definition_.columns[std::size_t(column)];
            format.values.clear();  // a sum is a number, never a code
            line.cells[std::size_t(column)] = formatValue(sums[std::size_t(column)], &format);
        }
        return line;
    }

    void footer(std::size_t level, const Accumulator& group, const std::vector<int>& sums) {
        const ReportGroup& definition = definition_.groups[level];
        const Line line =
            sumsLine(LineKind::GroupFooter, static_cast<int>(level), QStringLiteral("Total ") + labels_[level],
                     definition.count, group.count, group.sums, sums);
        put(line, sink_->height(line), 0);
        // Lowered only after the put: a page break before the footer still names the group it
        // belongs to, while the next outer footer no longer repeats it.
        open_ = level;
    }

    // Comes after the last footer, when no group is open, so a page break before it repeats no
    // header.
    void totalLine(const Accumulator& total, const std::vector<int>& sums) {
        const Line line = sumsLine(LineKind::Total, 0, QStringLiteral("Total geral"), definition_.total.count,
                                   total.count, total.sums, sums);
        put(line, sink_->height(line), 0);
    }

    const ReportDefinition& definition_;
    int capacity_;
    Sink* sink_ = nullptr;
    bool draw_ = false;
    int page_ = 0;
    // Body lines taken on the current page, repeated headers included.
    int used_ = 0;
    std::vector<QString> labels_;  // of the open groups' headers
    std::size_t open_ = 0;         // groups open: those above the line being put
};

// ---- text ---------------------------------------------------------------------------------------

QString fit(const QString& text, int width, Align align) {
    // Text that is too long ends in an ellipsis inside the width: "Parafuso" in 5 characters gives
    // "Para…". A width of 1 leaves just the ellipsis, and 0 leaves nothing.
    if (text.size() > width)
        return width <= 1 ? QString(QChar(0x2026)).left(width) : text.left(width - 1) + QChar(0x2026);
    const qsizetype pad = width - text.size();
    switch (align) {
        case Align::Right:
            return QString(pad, ' ') + text;
        case Align::Center:
            // An odd blank goes to the right: a pad of 3 puts 1 before the text and 2 after it.
            return QString(pad / 2, ' ') + text + QString(pad - pad / 2, ' ');
        case Align::Left:
            break;
    }
    return text + QString(pad, ' ');
}

// Left and right texts on one line of the given width (the left one cut when both do not fit).
QString spread(const QString& left, const QString& right, int width) {
    // Room for the left text once the right one and a blank are placed: a width of 80 and a right
    // text of 10 leave 69. The right text is never cut, so if it is longer than the line, the line
    // grows beyond the width.
    const int room = std::max(0, width - int(right.size()) - 1);
    QString line = left.size() > room ? fit(left, room, Align::Left) : left;
    return line + QString(std::max<qsizetype>(1, width - line.size() - right.size()), ' ') + right;
}

// The lines beginPage() writes: three of heading, a rule, the column titles and another rule.
// writeText() takes them off the page length, so the two must change together.
constexpr int kTextHeadingLines = 6;

class TextSink : public Sink {
public:
    TextSink(const ReportDefinition& definition, const PageHeading& heading, QIODevice& out)
        : definition_(definition), heading_(heading), out_(out) {
        // One blank separates neighbouring columns: widths 10, 20 and 30 make 62. The minimum of
        // 80 then leaves room for the heading lines.
        for (const ReportColumn& column : definition.columns)
            width_ += column.width + (width_ > 0 ? 1 : 0);
        width_ = std::max(width_, 80);
    }

    void beginPage(int page) override {
        // The form feed goes before each page but the first, so the output neither starts nor ends
        // with an empty page.
        if (page > 1)
            buffer_ += '\f';
        add(spread(definition_.title, definition_.code, width_));
        add(spread(heading_.scope, heading_.period, width_));
        add(spread(QStringLiteral("Operador: ") + heading_.operatorCode,
                   QStringLiteral("Impresso em ") + heading_.printedAt.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")) +
                       QStringLiteral("   Página %1 de %2").arg(page).arg(pages_),
                   width_));
        add(QString(width_, '='));
        QString titles;
        for (const ReportColumn& column : definition_.columns)
            titles +=
                (titles.isEmpty() ? QString() : QStringLiteral(" ")) + fit(column.title, column.width, column.align);
        add(titles);
        add(QString(width_, '-'));
    }

    void line(const Line& line) override {
        switch (line.kind) {
            case LineKind::Row:
                add(cells(line));
                break;
            case LineKind::GroupHeader:
            case LineKind::NoRows:
                add(fit(QString(line.level * 2, ' ') + line.label, width_, Align::Left));
                break;
            case LineKind::GroupFooter:
            case LineKind::Total: {
                const QString label = QString(line.level * 2, ' ') + line.label;
                const QString sums = cells(line);
                const int room = labelRoom(line);
                if (label.size() <= room) {
                    // The label takes the place of the blanks in front of the first sum. The test
                    // on the room guarantees that it covers no digit and that the sums stay under
                    // their columns.
                    add(label + sums.mid(label.size()));
                } else {  // the label on a line of its own, the sums below it
                    add(fit(label, width_, Align::Left));
                    add(sums);
                }
                break;
            }
        }
    }

    // Must give the same answer as the choice in line(); otherwise Layout would count fewer or
    // more lines than are written, and pages would overrun.
    int height(const Line& line) const override {
        if (line.kind != LineKind::GroupFooter && line.kind != LineKind::Total)
            return 1;
        return line.level * 2 + line.label.size() <= labelRoom(line) ? 1 : 2;
    }

    void endPage() override { flush(); }

private:
    QString cells(const Line& line) const {
        QString text;
        text.reserve(width_);
        for (std::size_t column = 0; column < definition_.columns.size(); ++column) {
            if (column > 0)
                text += ' ';
            text += fit(line.cells[column], definition_.columns[column].width, definition_.columns[column].align);
        }
        return text;
    }
    // Characters free for a footer's label before its first sum, with one blank between them (a sum
    // aligned right or centred leaves its column's start free).
    int labelRoom(const Line& line) const {
        // Example: widths 10, 30 and 12 with the right-aligned sum "1.234,50" in the third column.
        // The column starts at 11 + 31 = 42 and has 4 characters free, so the room is 42 - 1 + 4 =
        // 45 and one blank remains before the sum. A left-aligned sum in the first column gives
        // -1, which sends any label to its own line.
        int start = 0;
        for (std::size_t column = 0; column < line.cells.size(); ++column) {
            const ReportColumn& col = definition_.columns[column];
            if (!line.cells[column].isEmpty()) {
                const int free = std::max(0, col.width - int(line.cells[column].size()));
                return start - 1 + (col.align == Align::Right ? free : col.align == Align::Center ? free / 2 : 0);
            }
            start += col.width + 1;
        }
        return width_;
    }
    void add(const QString& text) {
        // Padding at the end of a line is dropped, so the lines of the output differ in length.
        QString line = text;
        while (line.endsWith(' '))
            line.chop(1);
        buffer_ += line.toUtf8();
        buffer_ += '\n';
    }
    // Writes the buffered page in one go. A short write counts as a failure just like an error,
    // and the exception ends the report, leaving the pages written before it in the device.
    void flush() {
        if (!buffer_.isEmpty() && out_.write(buffer_) != buffer_.size())
            throw std::runtime_error(
                QStringLiteral("Não foi possível gravar o relatório: %1").arg(out_.errorString()).toStdString());
        buffer_.clear();
    }

    // The definition, the heading and the device are held by reference and must outlive the sink.
    const ReportDefinition& definition_;
    const PageHeading& heading_;
    QIODevice& out_;
    int width_ = 0;
    QByteArray buffer_;  // the page being written
};

// ---- painted pages ------------------------------------------------------------------------------

// Measures of a painted page, the same for the counting and the painting pass.
struct PageGeometry {
    // Reads the device's printable size and resolution, so orientation and margins must be set
    // before it is built.
    PageGeometry(QPagedPaintDevice& device, const ReportDefinition& definition) {
        body.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans"), QStringLiteral("Sans")});
        body.setPointSizeF(7.5);
        bold = body;
        bold.setBold(true);
        title = bold;
        title.setPointSizeF(11);
        const QFontMetricsF metrics(body, &device);
        width = device.width();  // the printable area, in device pixels
        height = device.height();
        lineHeight = metrics.lineSpacing() * 1.12;
        ascent = metrics.ascent();
        // Column widths are given in characters; the width of a zero turns them into pixels.
        const double digit = metrics.horizontalAdvance(QLatin1Char('0'));
        gap = digit * 1.5;  // between columns: a right-aligned number and a left-aligned text stay apart
        indent = digit * 2;
        double wanted = 0;
        for (const ReportColumn& column : definition.columns)
            wanted += column.width * digit;
        wanted += gap * double(definition.columns.size() - 1);
        const double gaps = gap * double(definition.columns.size() - 1);
        // Shrinks only the columns, never the gaps, when the page is too narrow. With columns of
        // 1000 and gaps of 30 on a page 530 wide, the scale is (530 - 30) / (1030 - 30) = 0.5. The
        // lower limit keeps the widths positive even if the gaps alone fill the page.
        const double scale = wanted > width ? std::max(0.05, (width - gaps) / (wanted - gaps)) : 1.0;
        double x = 0;
        for (const ReportColumn& column : definition.columns) {
            const double w = column.width * digit * scale;
            columns.push_back({x, w});
            x += w + gap;
        }
        // The title, three heading lines and the space around the first rule. beginPage() places
        // the column titles at this height, so lines added there need a change here.
        headingHeight = QFontMetricsF(title, &device).lineSpacing() + 3 * lineHeight + lineHeight * 0.6;
        // The 1.3 lines cover the column titles and the second rule. A height of 1000, a heading
        // of 100 and lines of 20 give (1000 - 100 - 26) / 20 = 43.7, so 43 lines. At least one
        // line remains, however small the page.
        bodyLines = std::max(1, int((height - headingHeight - lineHeight * 1.3) / lineHeight));
    }

    QFont body, bold, title;
    double width = 0, height = 0, lineHeight = 0, ascent = 0, gap = 0, indent = 0, headingHeight = 0;
    int bodyLines = 0;
    struct Span {
        double x, width;
    };
    std::vector<Span> columns;
};

class PaintSink : public Sink {
public:
    // Sets up the metrics but not the painter, so the counting pass can measure text without
    // starting a print job. The metrics use the same device as the geometry, which keeps both in
    // the same units.
    PaintSink(QPagedPaintDevice& device, const PageGeometry& geometry, const ReportDefinition& definition,
              const PageHeading& heading)
        : device_(device),
          g_(geometry),
          definition_(definition),
          heading_(heading),
          bodyMetrics_(geometry.body, &device),
          boldMetrics_(geometry.bold, &device) {}

    void beginPage(int page) override {
        // The painter stays active from the first page to finish(); later pages are only advanced
        // on the device.
        if (page > 1)
            device_.newPage();
        else
            painter_.begin(&device_);
        if (!painter_.isActive())
            throw std::runtime_error("Não foi possível iniciar a impressão do relatório.");
        double y = 0;
        painter_.setFont(g_.title);
        const QFontMetricsF titleMetrics(g_.title, &device_);
        y += titleMetrics.ascent();
        text(0, y, g_.width, definition_.title, Align::Left, titleMetrics);
        text(0, y, g_.width, definition_.code, Align::Right, titleMetrics);
        // Together with the ascent added below, this moves the baseline down by the title's
        // descent and one body line.
        y += titleMetrics.descent() + g_.lineHeight - g_.ascent;
        painter_.setFont(g_.body);
        y += g_.ascent;
        text(0, y, g_.width * 0.6, heading_.scope, Align::Left, bodyMetrics_);
        text(g_.width * 0.6, y, g_.width * 0.4, QStringLiteral("Página %1 de %2").arg(page).arg(pages_), Align::Right,
             bodyMetrics_);
        y += g_.lineHeight;
        text(0, y, g_.width * 0.6, heading_.period, Align::Left, bodyMetrics_);
        y += g_.lineHeight;
        text(0, y, g_.width * 0.5, QStringLiteral("Operador: ") + heading_.operatorCode, Align::Left, bodyMetrics_);
        text(g_.width * 0.5, y, g_.width * 0.5,
             QStringLiteral("Impresso em ") + heading_.printedAt.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")),
             Align::Right, bodyMetrics_);
        // Jumps to the fixed height instead of following the lines drawn above, because the number
        // of body lines was worked out from it.
        y = g_.headingHeight;
        painter_.drawLine(QPointF(0, y - g_.lineHeight * 0.3), QPointF(g_.width, y - g_.lineHeight * 0.3));
        painter_.setFont(g_.bold);
        for (std::size_t column = 0; column < g_.columns.size(); ++column)
            text(g_.columns[column].x, y + g_.ascent, g_.columns[column].width, definition_.columns[column].title,
                 definition_.columns[column].align, boldMetrics_);
        y += g_.lineHeight;
        painter_.drawLine(QPointF(0, y + g_.lineHeight * 0.05), QPointF(g_.width, y + g_.lineHeight * 0.05));
        painter_.setFont(g_.body);
        // The fonts above were set directly, so the flag has to be brought back in step with the
        // painter, or useBold() could skip a change it needs.
        bold_ = false;
        // The body starts 1.2 lines below the heading, within the 1.3 that PageGeometry set aside.
        y_ = y + g_.lineHeight * 0.2;
    }

    void line(const Line& line) override {
        // y_ is the top of the line, but text is drawn on its baseline, one ascent lower.
        const double base = y_ + g_.ascent;
        const double indent = line.level * g_.indent;
        switch (line.kind) {
            case LineKind::Row:
                useBold(false);
                cells(line, base, bodyMetrics_);
                break;
            case LineKind::NoRows:
                useBold(false);
                text(0, base, g_.width, line.label, Align::Left, bodyMetrics_);
                break;
            case LineKind::GroupHeader:
                useBold(true);
                text(indent, base, g_.width - indent, line.label, Align::Left, boldMetrics_);
                break;
            case LineKind::GroupFooter:
            case LineKind::Total: {
                useBold(true);
                if (line.kind == LineKind::Total)
                    painter_.drawLine(QPointF(0, y_), QPointF(g_.width, y_));
                text(indent, base, g_.width - indent, line.label, Align::Left, boldMetrics_);
                // Moves down one line here and one more at the end, so the line uses exactly the
                // two body lines that height() reported to Layout.
                if (height(line) == 2)  // the sums below the label
                    y_ += g_.lineHeight;
                cells(line, y_ + g_.ascent, boldMetrics_);
                break;
            }
        }
        y_ += g_.lineHeight;
    }

    // Measures in bold, as footers and totals are drawn, and is used by both Layout and line(), so
    // the page count and the drawing agree.
    int height(const Line& line) const override {
        if (line.kind != LineKind::GroupFooter && line.kind != LineKind::Total)
            return 1;
        double room = g_.width;
        for (std::size_t column = 0; column < line.cells.size(); ++column)
            if (!line.cells[column].isEmpty()) {  // up to where the first sum's text begins
                const double free =
                    std::max(0.0, g_.columns[column].width - boldMetrics_.horizontalAdvance(line.cells[column]));
                const Align align = definition_.columns[column].align;
                // Example: a column at 400, 100 wide, with a gap of 15 and a right-aligned sum of
                // 60. The free part is 40, so the label may reach 400 - 15 + 40 = 425, and the gap
                // of 15 remains before the sum at 440.
                room = g_.columns[column].x - g_.gap +
                       (align == Align::Right    ? free
                        : align == Align::Center ? free / 2
                                                 : 0);
                break;
            }
        return line.level * g_.indent + boldMetrics_.horizontalAdvance(line.label) <= room ? 1 : 2;
    }

    // Nothing to flush: the next beginPage() advances the device, and the last page is completed
    // by finish().
    void endPage() override {}
    void finish() {
        if (painter_.isActive())
            painter_.end();
    }

private:
    void useBold(bool bold) {
        // Skips needless font changes, which works only as long as bold_ matches the font set in
        // the painter.
        if (bold != bold_)
            painter_.setFont(bold ? g_.bold : g_.body);
        bold_ = bold;
    }
    void cells(const Line& line, double base, const QFontMetricsF& metrics) {
        for (std::size_t column = 0; column < line.cells.size(); ++column)
            if (!line.cells[column].isEmpty())
                text(g_.columns[column].x, base, g_.columns[column].width, line.cells[column],
                     definition_.columns[column].align, metrics);
    }
    // Draws the text on the baseline within [x, x + width), elided when it does not fit.
    void text(double x, double base, double width, const QString& value, Align align, const QFontMetricsF& metrics) {
        if (value.isEmpty() || width <= 0)
            return;
        double advance = metrics.horizontalAdvance(value);
        QString shown = value;
        // The advance is measured again after eliding, since the alignment below has to use the
        // text really drawn.
        if (advance > width) {
            shown = metrics.elidedText(value, Qt::ElideRight, width);
            advance = metrics.horizontalAdvance(shown);
        }
        const double at = align == Align::Right    ? x + width - advance
                          : align == Align::Center ? x + (width - advance) / 2
                                                   : x;
        painter_.drawText(QPointF(at, base), shown);
    }

    QPagedPaintDevice& device_;
    const PageGeometry& g_;
    const ReportDefinition& definition_;
    const PageHeading& heading_;
    QFontMetricsF bodyMetrics_, boldMetrics_;
    QPainter painter_;
    bool bold_ = false;
    // Top of the next body line, in device pixels.
    double y_ = 0;
};

// Runs both passes inside one read transaction, so that the count and the pages see the same rows.
class ReadSnapshot {
public:
    explicit ReadSnapshot(QSqlDatabase db) : db_(std::move(db)) {
        // If the driver cannot start a transaction, open_ stays false: the report still runs, but
        // the passes may then see different rows.
        open_ = db_.transaction();
        // PostgreSQL's default level takes a new snapshot for each statement, so the second pass
        // could see other rows than the first. The level can be changed only before the
        // transaction's first query, hence right here.
        if (open_ && db_.driverName() == QLatin1String("QPSQL"))
            QSqlQuery(db_).exec(QStringLiteral("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ"));
    }
    ~ReadSnapshot() {
        // The transaction only serves reading, so there is nothing to commit.
        if (open_)
            db_.rollback();
    }
    // A copy would roll the same transaction back a second time.
    ReadSnapshot(const ReadSnapshot&) = delete;
    ReadSnapshot& operator=(const ReadSnapshot&) = delete;

private:
    QSqlDatabase db_;
    bool open_ = false;
};

}  // namespace

// The rows of one report run: the query's parameters are asked for once, and each pass runs the query
// again with the same values (or walks the data source's view again).
class ReportRunner::Rows {
public:
    // Chooses one of three sources: rows fetched from the server, a query on the local connection,
    // or a data source of the screen. The first and the last end up in set_, and only the second
    // holds a transaction.
    Rows(const ReportDefinition& definition, TReportDesignerDialog& designer) : definition_(definition) {
        if (definition.dataSource.isEmpty()) {
            // Asked for here and not in open(), so the handler is not called again for the second
            // pass and both passes use equal values.
            params_ = designer.queryParams(definition.sql());
            if (reportData() == ReportData::Server) {
                // One answer serves both passes.
                fetched_ = std::make_unique<erp::data::ClientDataSet>();
                fetched_->loadPacket(serverRows(definition, params_));
                set_ = fetched_.get();
                return;
            }
            db_ = erp::db::dtmDBGeral().database();
            // Opened before the first query and held until Rows is destroyed, so it spans both
            // passes.
            snapshot_ = std::make_unique<ReadSnapshot>(db_);
            return;
        }
        erp::data::DataSource* source = designer.dataSource(definition.dataSource);
        // The data set stays the screen's own; neither a missing source nor a source without a
        // data set gets past the check below.
        set_ = source ? source->dataSet() : nullptr;
        if (!set_)
            throw DefinitionError(QStringLiteral("Definição de relatório '%1', chave 'dataSource': a fonte de dados "
                                                 "\"%2\" não está disponível nesta tela.")
                                      .arg(definition.file, definition.dataSource)
                                      .toStdString());
    }

    // Each call gives a new cursor before its first row. On the query path this executes the
    // statement again, and a parameter that was never set is bound as NULL.
    std::unique_ptr<RowCursor> open() const {
        if (set_)
            return std::make_unique<DataSetCursor>(*set_);
        return std::make_unique<QueryCursor>(
            erp::db::execBound(db_, definition_.sql(), [this](const QString& name) { return params_.value(name); }));
    }

private:
    const ReportDefinition& definition_;
    TReportParams params_;
    QSqlDatabase db_;
    // Declared after db_ and therefore destroyed before it, so the rollback comes while this
    // connection handle still exists.
    std::unique_ptr<ReadSnapshot> snapshot_;
    std::unique_ptr<erp::data::ClientDataSet> fetched_;  // the server's rows of the query
    // Points into fetched_ or to the screen's data set; null tells open() to run the query.
    const erp::data::ClientDataSet* set_ = nullptr;
};

ReportRunner::ReportRunner(const ReportDefinition& definition, TReportDesignerDialog& designer, PageHeading heading)
    : definition_(definition), designer_(designer), heading_(std::move(heading)) {}

ReportRunner::~ReportRunner() = default;

int ReportRunner::paint(QPagedPaintDevice& device) {
    // Orientation and margins change the printable area, so they must precede PageGeometry, which
    // measures it once for both passes.
    device.setPageOrientation(definition_.landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
    device.setPageMargins(QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter);
    const PageGeometry geometry(device, definition_);
    const Rows rows(definition_, designer_);
    Layout layout(definition_, geometry.bodyLines);
    PaintSink painter(device, geometry, definition_, heading_);
    // The temporary cursor lives until the end of the statement, so the counting pass has released
    // its query or row scope before the drawing pass opens its own.
    painter.setPages(layout.run(*rows.open(), painter, false));
    layout.run(*rows.open(), painter, true);
    // Ends the painter while the device is in use here; if an exception skips this call,
    // QPainter's destructor ends it.
    painter.finish();
    return painter.pages();
}

int ReportRunner::writeText(QIODevice& out) {
    const Rows rows(definition_, designer_);
    // Layout deals in body lines only, so the heading that beginPage() writes is taken off the
    // page length.
    Layout layout(definition_, kTextLinesPerPage - kTextHeadingLines);
    TextSink text(definition_, heading_, out);
    // Counting writes nothing to `out`: the buffer is filled and flushed only by calls made while
    // drawing.
    text.setPages(layout.run(*rows.open(), text, false));
    layout.run(*rows.open(), text, true);
    return text.pages();
}

}  // namespace erp::report
