/*
 * Draws one service overlay per call, as an ad or as a panel, and keeps a list of the controls it
 * placed so that clicks and keys can be matched to them. Draw must run first: hit testing, focus
 * movement and scrolling work on the items and the scroll range that the last drawing left behind.
 * Item rectangles stay in canvas units before scrolling, and the current offset is applied when
 * they are drawn or hit. Focus is held as an id, not a pointer, because the item list is rebuilt
 * on each Draw; an Item pointer handed out earlier must not be kept past the next one.
 */
#include "frontends/desktop/OverlayScreen.h"

#include <algorithm>
#include <cmath>

#include "frontends/desktop/Pictures.h"

namespace frontends {

namespace {

using Role = platform::OverlayAction::Role;

constexpr engine::Color kBar{28, 32, 64, 255};
constexpr engine::Color kWhite{255, 255, 255, 255};
constexpr engine::Color kInk{20, 20, 30, 255};
constexpr engine::Color kMuted{70, 70, 84, 255};
constexpr engine::Color kAdBack{18, 18, 24, 255};

// Canvas bands of an overlay page: title bar, scrolling list, bar of fixed buttons.
constexpr float kHeaderHeight = 120;
constexpr float kListTop = kHeaderHeight;
// The list shows between 120 and 1120, so 1000 canvas units of it are visible at once.
constexpr float kFooterTop = 1120;
constexpr float kMargin = 60;
constexpr engine::Rect kAdCorner{612, 24, 84, 84};

}  // namespace

// The offset is subtracted in canvas units, before scaling: with _scroll at 100, a list item at y
// 156 is drawn at canvas y 56.
Box OverlayScreen::screen(const engine::Rect& r, bool scrolls) const {
    return _t.ToScreen(engine::Rect{r.x, scrolls ? r.y - _scroll : r.y, r.width, r.height});
}

void OverlayScreen::Reset() {
    _focusedId.clear();
    _scroll = 0;
}

void OverlayScreen::Draw(Painter& painter, const CanvasTransform& t, const platform::OverlayView& view,
                         bool ring, const engine::TextEdit* edit, bool caretOn) {
    _p = &painter;
    _t = t;
    // A page is told by its title, fields and actions (and, without fields, its first line: the
    // question of a survey); a new one starts at the top with nothing focused.
    std::string page = std::to_string(static_cast<int>(view.Kind)) + view.Title;
    // Ids are part of the key but field values are not, so typing into a field does not count as a
    // new page and keeps the focus.
    for (const auto& field : view.Fields)
        page += "|" + field.Id;
    for (const auto& action : view.Actions)
        page += "|" + action.Id;
    // A panel with fields leaves its lines out of the key, so a changed message above a form keeps
    // focus and scroll position.
    if (view.Fields.empty() && view.Kind == platform::OverlayKind::Panel && !view.Lines.empty())
        page += "|" + view.Lines.front();
    // The comparison comes before any drawing because both draw paths read _focusedId, and the
    // panel also reads _scroll.
    if (page != _page) {
        _page = page;
        Reset();
    }
    _items.clear();
    if (view.Kind == platform::OverlayKind::Ad)
        drawAd(view, ring);
    else
        drawPanel(view, ring, edit, caretOn);
}

// Paints back to front: backdrop, picture, caption, ad mark, then the corner. The only item an ad
// can register is its close button, and only once it may be pressed.
void OverlayScreen::drawAd(const platform::OverlayView& view, bool ring) {
    const float s = _t.scale;
    _p->Fill(_t.ToScreen(engine::Rect{0, 0, engine::kCanvasWidth, engine::kCanvasHeight}), kAdBack);
    // The creative: its picture on a lit disc, the caption below.
    const ImVec2 c = _t.ToScreen(360, 560);
    _p->list().AddCircleFilled(c, 280 * s, IM_COL32(44, 46, 60, 255), 64);
    const std::string& id = view.PictureId;
    // Only the part after the first slash names the picture: "a/b" gives "b". Without a slash,
    // find returns npos, npos + 1 wraps to 0 and the whole id is used.
    DrawPicture(_p->list(), id.substr(id.find('/') + 1), c, 220 * s, 0, 0);
    if (!view.Lines.empty()) {
        TextStyle caption;
        caption.canvasSize = 40;
        caption.color = kWhite;
        _p->Text("AdCaption", _t.ToScreen(engine::Rect{kMargin, 900, 720 - 2 * kMargin, 220}),
                 view.Lines.front(), caption);
    }
    // The ad mark and the sponsor line in the top left corner.
    _p->Fill(_t.ToScreen(engine::Rect{24, 38, 72, 48}), {250, 200, 40, 255}, 8 * s);
    TextStyle mark;
    mark.canvasSize = 28;
    mark.color = {0, 0, 0, 255};
    _p->Text("AdMark", _t.ToScreen(engine::Rect{24, 38, 72, 48}), "Ad", mark);
    TextStyle sponsor;
    sponsor.canvasSize = 28;
    sponsor.color = {220, 220, 230, 255};
    sponsor.align = engine::TextAlignment::Left;
    _p->Text("AdTitle", _t.ToScreen(engine::Rect{112, 38, 480, 48}), view.Title, sponsor);

    // The corner: seconds left in a ring, then the close button in its place.
    const auto close = std::find_if(view.Actions.begin(), view.Actions.end(),
                                    [](const auto& a) { return a.Kind == Role::Close; });
    const Box corner = _t.ToScreen(kAdCorner);
    const ImVec2 centre{corner.x + corner.width / 2, corner.y + corner.height / 2};
    const float radius = corner.width / 2;
    // All three conditions are needed: a close action exists, it is enabled, and the countdown has
    // run out.
    const bool closable = close != view.Actions.end() && close->Enabled && view.SecondsToClose <= 0;
    if (!closable) {
        _p->list().AddCircle(centre, radius - 3 * s, IM_COL32(200, 200, 210, 255), 48, 4 * s);
        TextStyle seconds;
        seconds.canvasSize = 34;
        seconds.color = kWhite;
        // Shows at least 1, since this branch also runs at zero seconds while the close action is
        // absent or disabled.
        _p->Text("AdCountdown", corner, std::to_string(std::max(1, view.SecondsToClose)), seconds);
        // Returning before an item is added means that neither a click nor WithRole can find a
        // close button during the countdown.
        return;
    }
    _p->list().AddCircleFilled(centre, radius, IM_COL32(245, 245, 250, 255), 48);
    const float arm = radius * 0.38f;
    const ImU32 ink = ToImColor(kInk);
    _p->list().AddLine({centre.x - arm, centre.y - arm}, {centre.x + arm, centre.y + arm}, ink, 5 * s);
    _p->list().AddLine({centre.x - arm, centre.y + arm}, {centre.x + arm, centre.y - arm}, ink, 5 * s);
    // The item takes the canvas rectangle, not the pixel box in corner, because ItemAt compares
    // canvas points.
    _items.push_back({false, close->Id, kAdCorner, false, true, Role::Close});
    if (ring && _focusedId == close->Id)
        DrawFocusRing(*_p, corner, true);
}

// Lays the list out from top to bottom with y as a running position in unscrolled canvas units, so
// the final y also gives the content height and the scroll range. The title bar and the fixed
// buttons follow outside the clip.
void OverlayScreen::drawPanel(const platform::OverlayView& view, bool ring, const engine::TextEdit* edit,
                              bool caretOn) {
    const float s = _t.scale;
    _p->Fill(_t.ToScreen(engine::Rect{0, 0, engine::kCanvasWidth, engine::kCanvasHeight}), kCanvasColour);

    // The list: picture, text, fields and choices, one under the other, scrolled as a whole.
    const Box viewport = _t.ToScreen(engine::Rect{0, kListTop, engine::kCanvasWidth, kFooterTop - kListTop});
    // Keeps scrolled content out of the two bars; it is matched by the PopClip after the list.
    _p->PushClip(viewport);
    float y = kListTop + 36;
    const float width = 720 - 2 * kMargin;
    if (!view.PictureId.empty()) {
        const std::string& id = view.PictureId;
        const Box box = screen({300, y, 120, 120}, true);
        DrawPicture(_p->list(), id.substr(id.find('/') + 1), {box.x + box.width / 2, box.y + box.height / 2},
                    box.width / 2, 0, 0);
        y += 150;
    }
    TextStyle body;
    body.canvasSize = 30;
    body.color = kInk;
    body.align = engine::TextAlignment::Left;
    body.middle = false;
    for (std::size_t i = 0; i < view.Lines.size(); ++i) {
        // MeasureHeight works in pixels, so the width is scaled up and the result scaled back. At
        // scale 0.5, two lines of 15 pixels give 30 / 0.5 + 4 = 64 canvas units. The 4 spare units
        // keep rounding from making Text shrink the line.
        const float h = std::ceil(_p->MeasureHeight(view.Lines[i], width * s, body) / s) + 4;
        _p->Text("Line" + std::to_string(i + 1), screen({kMargin, y, width, h}, true), view.Lines[i], body,
                 std::nullopt, viewport);
        y += h + 18;
    }
    TextStyle label;
    label.canvasSize = 28;
    label.color = kMuted;
    label.align = engine::TextAlignment::Left;
    for (const auto& field : view.Fields) {
        _p->Text(field.Id + "/label", screen({kMargin, y, width, 44}, true), field.Label, label, std::nullopt,
                 viewport);
        y += 50;
        const engine::Rect rect{kMargin, y, width, 84};
        // The prefix keeps a field apart from an action that has the same id.
        const bool focused = _focusedId == "field:" + field.Id;
        FieldLook look;
        look.where = field.Id;
        // While a field is being edited its text comes from the editing state; otherwise it shows
        // the value the service supplied.
        look.text = focused && edit ? edit->text() : field.Value;
        look.password = field.Secret;
        look.focused = focused;
        look.edit = edit;
        look.caretOn = caretOn;
        look.viewport = viewport;
        DrawField(*_p, screen(rect, true), look);
        // Choice is only a filler role here: WithRole skips items marked as fields.
        _items.push_back({true, "field:" + field.Id, rect, true, true, Role::Choice});
        y += 108;
    }
    TextStyle choice;
    for (const auto& action : view.Actions) {
        if (action.Kind != Role::Choice)
            continue;
        // The button grows with its wrapped label but is never lower than 96. With 30-unit lines,
        // one line needs 58 and gets 96, while three lines get 90 + 28 = 118.
        const float h =
            std::max(96.0f, std::ceil(_p->MeasureHeight(action.Label, (width - 20) * s, choice) / s) + 28);
        const engine::Rect rect{kMargin, y, width, h};
        DrawButton(*_p, screen(rect, true), action.Id, action.Label, action.Enabled, false, viewport);
        // Disabled actions are registered too, and the lookups skip them by their flag.
        _items.push_back({false, action.Id, rect, true, action.Enabled, action.Kind});
        y += h + 20;
    }
    const float contentBottom = y + 16;
    // Content ending at 1400 gives a range of 280; content that ends above the footer gives 0.
    _maxScroll = std::max(0.0f, contentBottom - kFooterTop);
    if (_scrollToFocus) {
        _scrollToFocus = false;
        keepFocusedInView();
    }
    // Pulls the offset back when the list has become shorter than it was at the last drawing.
    _scroll = std::clamp(_scroll, 0.0f, _maxScroll);
    _p->PopClip();
    if (_maxScroll > 0) {
        // Where the visible part lies in the whole list.
        const float track = kFooterTop - kListTop - 24;
        // The bar is to the track what the visible band is to the content: for content ending at
        // 1400, 976 * 1000 / 1280 = 762.5. The check on _maxScroll also guards the division in the
        // next step.
        const float visible = track * (kFooterTop - kListTop) / (contentBottom - kListTop);
        const float top = kListTop + 12 + (track - visible) * (_scroll / _maxScroll);
        _p->list().AddRectFilled(_t.ToScreen(704, top), _t.ToScreen(712, top + visible),
                                 IM_COL32(110, 110, 125, 255), 4 * s);
    }

    // The title bar, drawn over the list's top edge.
    _p->Fill(_t.ToScreen(engine::Rect{0, 0, engine::kCanvasWidth, kHeaderHeight}), kBar);
    TextStyle title;
    title.canvasSize = 40;
    title.color = kWhite;
    title.align = engine::TextAlignment::Left;
    _p->Text("Title", _t.ToScreen(engine::Rect{40, 16, 640, kHeaderHeight - 32}), view.Title, title);

    // The fixed bar: back on the left, the primary action, close on the right.
    _p->Fill(
        _t.ToScreen(engine::Rect{0, kFooterTop, engine::kCanvasWidth, engine::kCanvasHeight - kFooterTop}),
        {255, 255, 255, 255});
    _p->list().AddLine(_t.ToScreen(0, kFooterTop), _t.ToScreen(engine::kCanvasWidth, kFooterTop),
                       IM_COL32(200, 200, 210, 255), 2 * s);
    std::vector<const platform::OverlayAction*> fixed;
    // Looping over roles first fixes the left-to-right order whatever order the service lists its
    // actions in; actions sharing a role keep their own order.
    for (Role role : {Role::Back, Role::Primary, Role::Close}) {
        for (const auto& action : view.Actions) {
            if (action.Kind == role)
                fixed.push_back(&action);
        }
    }
    if (!fixed.empty()) {
        const float gap = 20;
        // Shares the 640 units between the side margins: three buttons get (640 - 40) / 3 = 200
        // each and start at 40, 260 and 480. The empty check above prevents a division by zero.
        const float w =
            (720 - 2 * 40 - gap * static_cast<float>(fixed.size() - 1)) / static_cast<float>(fixed.size());
        float x = 40;
        for (const auto* action : fixed) {
            const engine::Rect rect{x, kFooterTop + 30, w, 100};
            DrawButton(*_p, _t.ToScreen(rect), action->Id, action->Label, action->Enabled);
            _items.push_back({false, action->Id, rect, false, action->Enabled, action->Kind});
            x += w + gap;
        }
    }
    if (ring) {
        // A focused field gets no ring here; DrawField was told of the focus through its look.
        if (const Item* item = Focused(); item && !item->field)
            DrawFocusRing(*_p, screen(item->rect, item->scrolls), false);
    }
}

// Takes the point as it lies on the canvas and moves the items by the scroll offset instead. The
// first enabled match wins, and null means nothing pressable is there.
const OverlayScreen::Item* OverlayScreen::ItemAt(float x, float y) const {
    for (const Item& item : _items) {
        const float top = item.scrolls ? item.rect.y - _scroll : item.rect.y;
        // A list item scrolled behind a bar must not take a click meant for the bar.
        if (item.scrolls && (y < kListTop || y >= kFooterTop))
            continue;
        if (item.enabled && x >= item.rect.x && x < item.rect.x + item.rect.width && y >= top &&
            y < top + item.rect.height)
            return &item;
    }
    return nullptr;
}

std::vector<const OverlayScreen::Item*> OverlayScreen::FocusOrder() const {
    std::vector<const Item*> order;
    // Drawing order is reading order: the list top to bottom, then the fixed bar left to right.
    for (const Item& item : _items) {
        if (item.enabled)
            order.push_back(&item);
    }
    return order;
}

// Gives null when the focused id is gone or disabled. The id itself is kept, so focus returns if
// the item is enabled again on the same page.
const OverlayScreen::Item* OverlayScreen::Focused() const {
    for (const Item& item : _items) {
        if (item.id == _focusedId && item.enabled)
            return &item;
    }
    return nullptr;
}

// Only raises a flag for scrolling; the next panel drawing acts on it, once the items have been
// laid out. Null clears the focus.
void OverlayScreen::Focus(const Item* item) {
    _focusedId = item ? item->id : std::string();
    _scrollToFocus = true;
}

void OverlayScreen::FocusNext(bool backwards) {
    const auto order = FocusOrder();
    if (order.empty())
        return;
    // With nothing focused the search for null fails, so Tab starts at the first item and
    // Shift-Tab at the last.
    const auto it = std::find(order.begin(), order.end(), Focused());
    std::size_t next = backwards ? order.size() - 1 : 0;
    if (it != order.end()) {
        const auto at = static_cast<std::size_t>(it - order.begin());
        // Adding size before subtracting keeps the unsigned value from wrapping: of three items,
        // going back from 0 gives (0 + 3 - 1) % 3 = 2.
        next = backwards ? (at + order.size() - 1) % order.size() : (at + 1) % order.size();
    }
    Focus(order[next]);
}

const OverlayScreen::Item* OverlayScreen::WithRole(Role role) const {
    for (const Item& item : _items) {
        if (item.role == role && item.enabled && !item.field)
            return &item;
    }
    return nullptr;
}

// Limited by the range the last panel drawing computed.
void OverlayScreen::Scroll(float dy) {
    _scroll = std::clamp(_scroll + dy, 0.0f, _maxScroll);
}

// Scrolls just far enough to show the focused item with 24 units to spare. An item at y 1200 with
// height 96 ends at 1320 with the margin, so from offset 0 the list moves to 200. Items of the
// fixed bar need no scrolling.
void OverlayScreen::keepFocusedInView() {
    const Item* item = Focused();
    if (!item || !item->scrolls)
        return;
    const float top = item->rect.y - 24, bottom = item->rect.y + item->rect.height + 24;
    if (top - _scroll < kListTop)
        _scroll = top - kListTop;
    else if (bottom - _scroll > kFooterTop)
        _scroll = bottom - kFooterTop;
}

}  // namespace frontends
