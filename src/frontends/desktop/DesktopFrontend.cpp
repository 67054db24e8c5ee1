/*
 * Runs the engine in an SDL window and draws it through Dear ImGui draw lists into a framebuffer
 * that keeps the last picture. Each Step handles the waiting events, runs one engine frame, builds
 * the draw lists and hashes them; only a new hash or a requested redraw leads to drawing, limited
 * to the changed area where possible. While an overlay shows, it takes the keys and clicks instead
 * of the scene. A single editing state follows the focused field of either one and is brought in
 * line with it before each use.
 */
#include "frontends/desktop/DesktopFrontend.h"

#include <SDL2/SDL.h>
// The frame is kept in a framebuffer object of its own (GL 3.0), so a change is drawn where it is.
#define GL_GLEXT_PROTOTYPES 1
#include <SDL2/SDL_opengl.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <thread>

#include "engine/TextEditing.h"
#include "frontends/desktop/OverlayScreen.h"
#include "frontends/desktop/SceneRenderer.h"
#include "frontends/desktop/Screenshot.h"
#include "frontends/desktop/Sounds.h"

namespace frontends {

namespace {

// Latin with its accents, general punctuation, the euro sign, arrows, "almost equal" and an envelope.
const ImWchar kGlyphRanges[] = {0x0020, 0x00FF, 0x0100, 0x017F, 0x2010, 0x2027,
                                0x20AC, 0x20AC, 0x2190, 0x2193, 0x2248, 0x2248, 0x2709, 0x2709, 0};

// FNV-1a over the draw lists: two frames with the same hash show the same picture.
uint64_t hashDrawData(const ImDrawData& data) {
    uint64_t h = 1469598103934665603ull;
    // The hash carries on from one call to the next, so the order of lists and commands counts as
    // well as their contents.
    auto mix = [&h](const void* bytes, std::size_t n) {
        const auto* p = static_cast<const unsigned char*>(bytes);
        for (std::size_t i = 0; i < n; ++i) {
            h ^= p[i];
            h *= 1099511628211ull;
        }
    };
    for (int i = 0; i < data.CmdListsCount; ++i) {
        const ImDrawList& list = *data.CmdLists[i];
        // A vertex holds position, texture coordinates and colour, so a moved shape, another glyph
        // or a fade each change the hash.
        mix(list.VtxBuffer.Data, static_cast<std::size_t>(list.VtxBuffer.Size) * sizeof(ImDrawVert));
        mix(list.IdxBuffer.Data, static_cast<std::size_t>(list.IdxBuffer.Size) * sizeof(ImDrawIdx));
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            mix(&cmd.ClipRect, sizeof cmd.ClipRect);
            mix(&cmd.ElemCount, sizeof cmd.ElemCount);
        }
    }
    return h;
}

// Used twice: as the smallest size a person can drag the window to, and as the floor when the
// window is fitted to the screen.
constexpr int kMinimumWidth = 270, kMinimumHeight = 480;
// Room left for the window's title bar and frame.
constexpr int kFrameRoom = 64;

}  // namespace

// Shrinks a size to the usable area and keeps its proportions. With 600 by 1200 wanted and 1000 by
// 664 usable, the room is 968 by 600, the smaller ratio is 0.5, and the result is 300 by 600.
void FitWindowToScreen(int& width, int& height, int usableWidth, int usableHeight) {
    const int roomWidth = usableWidth - kFrameRoom / 2, roomHeight = usableHeight - kFrameRoom;
    // Left as it is when it already fits, so a window is never enlarged; also when a size or the
    // room is zero or negative, which would make the ratio meaningless.
    if (width <= 0 || height <= 0 || roomWidth <= 0 || roomHeight <= 0 ||
        (width <= roomWidth && height <= roomHeight))
        return;
    const double shrink = std::min(static_cast<double>(roomWidth) / width, static_cast<double>(roomHeight) / height);
    const int w = static_cast<int>(std::floor(width * shrink)), h = static_cast<int>(std::floor(height * shrink));
    // The minimum wins over both the proportions and the room: 200 by 400 becomes 270 by 480.
    width = std::max(kMinimumWidth, w);
    height = std::max(kMinimumHeight, h);
}

// What lasts from one Step to the next. The engine is held by reference and must outlive the
// frontend.
struct DesktopFrontend::Impl {
    engine::Engine& engine;
    // Not owned. The order matters: the first source with something to show is the one drawn and
    // given the input.
    std::vector<platform::OverlaySource*> overlays;
    FrameHook beforeFrame;
    SDL_Window* window = nullptr;
    SDL_GLContext gl = nullptr;
    ImFont* smallFont = nullptr;
    ImFont* largeFont = nullptr;
    float smallSize = 0;
    // Below any real scale, so the first call of bakeFonts does bake.
    float bakedScale = -1;
    Painter painter;
    SceneRenderer renderer;
    OverlayScreen overlayScreen;
    // Copies of what the painter recorded for the last frame built, kept for LastTexts and
    // LastPictures.
    std::vector<DrawnText> texts;
    std::vector<DrawnPicture> pictures;
    bool closed = false;
    bool dragging = false;  // the mouse button is held: slider drags follow the pointer
    std::string selecting;  // the field a held button selects in
    bool ring = false;      // the focus ring shows after keyboard use, not after clicks
    bool redraw = true;     // the window needs its picture again (shown, resized)
    bool focused = true;    // the window has the keyboard (until the system says otherwise)
    bool visible = true;    // not minimised or hidden
    Uint32 lastActivity = 0;     // ticks of the last input or new screen
    double idleSeconds = 5.0;
    std::unique_ptr<SoundPlayer> sounds;  // null: silent
    std::string activityScene;   // the screen shown at the last activity
    // Neither 0 nor 1, the values Step can ask for, so the first Step sets the swap interval.
    int lastSwapInterval = -2;
    uint64_t shownHash = 0;
    long framesDrawn = 0;
    // The canvas buffer: the last frame stays in it, so the next one only redraws what it changes.
    GLuint frameBuffer = 0;
    // The renderbuffer attached to frameBuffer; the two are created and deleted together.
    GLuint frameColour = 0;
    int bufferWidth = 0, bufferHeight = 0;
    // The draw lists of one frame, joined into flat arrays. It has to be a copy, because ImGui
    // reuses its own buffers for the next frame. The counts per list tell where each list begins
    // in the arrays.
    struct ShownFrame {
        std::vector<int> vertexCounts, indexCounts, commandCounts;
        std::vector<ImDrawVert> vertices;
        std::vector<ImDrawIdx> indices;
        std::vector<ImVec4> clips;
        std::vector<unsigned int> elements, indexOffsets, vertexOffsets;
        std::vector<ImTextureID> textures;
    };
    // Empty until the first frame is presented, which makes changedArea ask for a full drawing.
    std::optional<ShownFrame> shownFrame;
    // The focused field's editing state, and which field it belongs to.
    engine::TextEdit edit;
    // "overlay:" and the field's id, or "scene:" and the node's address; empty when no field has
    // the focus.
    std::string editKey;
    // Start of the blink. The caret shows for the first 530 ms after it, hides for the next 530,
    // and so on, so resetting it on each key or click keeps the caret visible during editing. With
    // animations paused it stays on, and a still screen keeps its hash.
    Uint32 caretSince = 0;

    Impl(engine::Engine& e, std::vector<platform::OverlaySource*> o, FrameHook hook)
        : engine(e), overlays(std::move(o)), beforeFrame(std::move(hook)) {}

    void drawableSize(int& w, int& h) const { SDL_GL_GetDrawableSize(window, &w, &h); }

    // Worked out from the current size on each call, so a resized window needs no further
    // bookkeeping.
    CanvasTransform transform() const {
        int w = 0, h = 0;
        drawableSize(w, h);
        return CanvasTransform::Fit(static_cast<float>(w), static_cast<float>(h));
    }

    // Window coordinates (points) to drawable pixels, for high-density displays.
    float pixelScale() const {
        // A window 400 points wide with 800 pixels gives 2. A width of 0 gives 1 instead of a
        // division by zero.
        int w = 0, pw = 0, h = 0;
        SDL_GetWindowSize(window, &w, &h);
        SDL_GL_GetDrawableSize(window, &pw, &h);
        return w > 0 ? static_cast<float>(pw) / static_cast<float>(w) : 1.0f;
    }

    // Fonts baked at the sizes the canvas scale needs, so text stays sharp at any window size.
    void bakeFonts(float scale) {
        // Baking rebuilds the whole atlas and its texture, so tiny changes of scale are ignored.
        if (std::fabs(scale - bakedScale) < 0.01f)
            return;
        bakedScale = scale;
        ImGuiIO& io = ImGui::GetIO();
        // The old texture goes before the atlas is cleared, and a new one is made after the build.
        // Clearing also invalidates the old font pointers, which is why both are assigned again
        // below.
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        io.Fonts->Clear();
        smallSize = std::max(Painter::kMinimumPoints / pixelScaleOr1(), std::round(32 * scale));
        // Follows the scale between two limits: 0.5 gives 48 unless the small size is larger, and
        // 2 would give 192 but stops at 128.
        const float largeSize = std::clamp(std::round(96 * scale), smallSize, 128.0f);
        ImFontConfig config;
        config.OversampleH = 2;
        smallFont = io.Fonts->AddFontFromFileTTF(REWARDS_FONT_PATH, smallSize, &config, kGlyphRanges);
        largeFont = io.Fonts->AddFontFromFileTTF(REWARDS_FONT_PATH, largeSize, &config, kGlyphRanges);
        // One missing font replaces both with ImGui's built-in one. smallSize has to change with
        // it, because buildFrame hands font and size to the painter as a pair.
        if (smallFont == nullptr || largeFont == nullptr) {
            io.Fonts->Clear();
            smallFont = largeFont = io.Fonts->AddFontDefault();
            smallSize = 13;
        }
        io.Fonts->Build();
        ImGui_ImplOpenGL3_CreateFontsTexture();
    }
    float pixelScaleOr1() const { return window ? pixelScale() : 1.0f; }

    // `view` may be null when only the source matters. Step asks again after each event and after
    // the engine frame, since either can open or close an overlay.
    platform::OverlaySource* overlayShowing(std::optional<platform::OverlayView>* view) {
        for (auto* source : overlays) {
            auto current = source->CurrentOverlay();
            if (current) {
                if (view)
                    *view = std::move(current);
                return source;
            }
        }
        return nullptr;
    }

    // Two steps: window points to pixels, then pixels to canvas units. On a display with pixel
    // scale 2, x = 100 is pixel 200 before the transform is applied.
    void canvasPoint(int x, int y, float& cx, float& cy) const {
        const CanvasTransform t = transform();
        const float s = pixelScale();
        cx = t.CanvasX(static_cast<float>(x) * s);
        cy = t.CanvasY(static_cast<float>(y) * s);
    }

    // --- the focused field ------------------------------------------------------------------------

    // What the focused field is and holds now; false when no field has the focus.
    bool focusedField(platform::OverlaySource* overlay, const std::optional<platform::OverlayView>& view,
                      std::string& key, std::string& text, bool& secret, bool& readOnly) {
        // A showing overlay hides the scene's focus altogether: if none of its own fields is
        // focused, the answer is false.
        if (overlay) {
            const OverlayScreen::Item* item = overlayScreen.Focused();
            if (!item || !item->field || !view)
                return false;
            // Field items carry a six-character prefix: "field:email" is the view's field "email".
            const std::string id = item->id.substr(6);  // after "field:"
            for (const auto& field : view->Fields) {
                if (field.Id == id) {
                    key = "overlay:" + id;
                    text = field.Value;
                    secret = field.Secret;
                    readOnly = false;
                    return true;
                }
            }
            // The focused item and the view come from different objects; a field the view no
            // longer holds counts as no focus.
            return false;
        }
        engine::Node* node = engine.focusedNode();
        auto input = node ? node->GetComponent<engine::InputField>() : nullptr;
        if (!input)
            return false;
        // The address tells apart two nodes that share a name.
        key = "scene:" + std::to_string(reinterpret_cast<std::uintptr_t>(node));
        text = input->text;
        secret = input->password;
        // A field that cannot be used is treated as read-only: its text can still be selected and
        // copied, but not changed.
        readOnly = input->readOnly || !input->interactable;
        return true;
    }

    // Keeps the editing state on the focused field; text the app changed resets it.
    bool syncEdit(platform::OverlaySource* overlay, const std::optional<platform::OverlayView>& view,
                  bool& secret, bool& readOnly) {
        std::string key, text;
        if (!focusedField(overlay, view, key, text, secret, readOnly)) {
            // Forgetting the key means that a field focused again later starts with a fresh
            // editing state.
            editKey.clear();
            return false;
        }
        if (key != editKey) {
            // The caret and selection belong to the previous field, so moving to another one
            // starts over with its text.
            editKey = key;
            edit.Reset(text);
            if (readOnly)
                edit.SelectAll();  // ready to copy
        } else if (edit.text() != text) {
            // After applyEdit the field normally holds the same text as `edit`, so typing keeps
            // its caret. Only a text that differs, such as one the app cleared or rewrote, ends up
            // here.
            edit.Reset(text);
        }
        return true;
    }

    // Call it only after syncEdit has returned true: the key is then known to start with
    // "overlay:" when an overlay shows, and cutting 8 characters off an empty key would throw.
    void applyEdit(platform::OverlaySource* overlay) {
        caretSince = SDL_GetTicks();
        if (overlay) {
            overlay->SetField(editKey.substr(8), edit.text());  // after "overlay:"
            return;
        }
        if (engine::Node* node = engine.focusedNode())
            engine.Type(node->name(), edit.text());
    }

    // Keys of a focused field; true when the key was the field's.
    bool editKeyDown(const SDL_Keysym& key, platform::OverlaySource* overlay,
                     const std::optional<platform::OverlayView>& view) {
        // False leaves the key to the caller, which overlayKey uses to scroll with the up and down
        // arrows. A key that changes nothing, such as Backspace in a read-only field, still counts
        // as handled.
        bool secret = false, readOnly = false;
        if (!syncEdit(overlay, view, secret, readOnly))
            return false;
        const bool shift = (key.mod & KMOD_SHIFT) != 0;
        // Control and the Command or Windows key are treated alike, so the usual shortcuts work on
        // each platform.
        const bool ctrl = (key.mod & (KMOD_CTRL | KMOD_GUI)) != 0;
        bool changed = false;
        switch (key.sym) {
            case SDLK_LEFT:
                ctrl ? edit.WordLeft(shift) : edit.Left(shift);
                break;
            case SDLK_RIGHT:
                ctrl ? edit.WordRight(shift) : edit.Right(shift);
                break;
            case SDLK_HOME:
                edit.Home(shift);
                break;
            case SDLK_END:
                edit.End(shift);
                break;
            case SDLK_BACKSPACE:
                // The read-only test comes first, so the editing state is not touched and cannot
                // drift from the field's text.
                changed = !readOnly && edit.Backspace();
                break;
            case SDLK_DELETE:
                changed = !readOnly && edit.Delete();
                break;
            case SDLK_a:
                // A plain letter is not handled here: SDL sends its character in a separate text
                // event, which goes to typeText.
                if (!ctrl)
                    return false;
                edit.SelectAll();
                break;
            case SDLK_c:
            case SDLK_x:
                if (!ctrl)
                    return false;
                // A secret stays in its field.
                if (!secret && edit.HasSelection()) {
                    // Copying is allowed from a read-only field too; there, cutting only copies.
                    SDL_SetClipboardText(edit.Selected().c_str());
                    if (key.sym == SDLK_x && !readOnly)
                        changed = !edit.Cut().empty();
                }
                break;
            case SDLK_v:
                if (!ctrl)
                    return false;
                if (!readOnly && SDL_HasClipboardText()) {
                    // SDL hands over memory that the caller must release with SDL_free. A null
                    // result is inserted as an empty text.
                    char* pasted = SDL_GetClipboardText();
                    changed = edit.Insert(pasted ? pasted : "");
                    SDL_free(pasted);
                }
                break;
            default:
                return false;
        }
        caretSince = SDL_GetTicks();
        // The app hears only of real changes; moving the caret or selecting stays inside `edit`.
        if (changed)
            applyEdit(overlay);
        return true;
    }

    // A click in a field puts the caret under the pointer (Shift extends the selection in the field
    // that already had the focus).
    void placeCaret(const std::string& where, int x, platform::OverlaySource* overlay,
                    const std::optional<platform::OverlayView>& view, bool shift,
                    const std::string& keyBefore) {
        // `where` is an overlay field's id or a scene node's name. Positions come from what the
        // painter last drew, so a field it has not drawn gets no caret.
        const FieldPlace* place = where.empty() ? nullptr : painter.FieldAt(where);
        bool secret = false, readOnly = false;
        if (place == nullptr || !syncEdit(overlay, view, secret, readOnly))
            return;
        // The mouse reports window points while the painter measures in pixels.
        const std::size_t at = painter.CaretAt(*place, static_cast<float>(x) * pixelScale());
        // syncEdit may just have moved `edit` to another field, and extending from its fresh caret
        // would select text nobody marked. With a drag, keyBefore refers to editKey itself, so the
        // comparison holds and the selection grows.
        edit.MoveTo(at, shift && editKey == keyBefore);
        caretSince = SDL_GetTicks();
    }

    void typeText(const char* utf8, platform::OverlaySource* overlay,
                  const std::optional<platform::OverlayView>& view) {
        // The text may be several bytes long. It is synced first, so it goes into the field
        // focused now, not the one edited before.
        bool secret = false, readOnly = false;
        if (!syncEdit(overlay, view, secret, readOnly) || readOnly)
            return;
        if (edit.Insert(utf8))
            applyEdit(overlay);
    }

    // --- keys and clicks --------------------------------------------------------------------------

    void activateOverlay(platform::OverlaySource& source, const OverlayScreen::Item* item) {
        // Accepts null, so callers can pass a lookup that found nothing. Fields take the focus but
        // are not activated, and disabled items are ignored.
        if (item && item->enabled && !item->field)
            source.Activate(item->id);
    }

    void overlayKey(const SDL_Keysym& key, platform::OverlaySource& source,
                    const std::optional<platform::OverlayView>& view) {
        using Role = platform::OverlayAction::Role;
        const OverlayScreen::Item* focused = overlayScreen.Focused();
        switch (key.sym) {
            case SDLK_TAB:
                overlayScreen.FocusNext((key.mod & KMOD_SHIFT) != 0);
                ring = true;
                break;
            case SDLK_RETURN:
            case SDLK_KP_ENTER:
                // Enter presses the focused action; from inside a field, or with no focus, it
                // stands for the primary one.
                if (focused && !focused->field)
                    activateOverlay(source, focused);
                else
                    activateOverlay(source, overlayScreen.WithRole(Role::Primary));
                break;
            case SDLK_SPACE:
                // In a field the space itself arrives as a text event, so there is nothing to do
                // for the key.
                if (focused && !focused->field)
                    activateOverlay(source, focused);
                break;
            case SDLK_ESCAPE:
                activateOverlay(source, overlayScreen.WithRole(Role::Close));
                break;
            case SDLK_PAGEDOWN:
                overlayScreen.Scroll(600);
                break;
            case SDLK_PAGEUP:
                overlayScreen.Scroll(-600);
                break;
            default:
                // A focused field gets the remaining keys first. It has no use for up and down, so
                // these scroll the overlay even while someone is editing.
                if (!editKeyDown(key, &source, view)) {
                    if (key.sym == SDLK_DOWN)
                        overlayScreen.Scroll(80);
                    else if (key.sym == SDLK_UP)
                        overlayScreen.Scroll(-80);
                }
                break;
        }
    }

    void sceneKey(const SDL_Keysym& key) {
        engine::Node* focused = engine.focusedNode();
        const bool onField = focused && focused->GetComponent<engine::InputField>();
        switch (key.sym) {
            case SDLK_TAB:
                engine.FocusNext((key.mod & KMOD_SHIFT) != 0);
                ring = true;
                return;
            case SDLK_RETURN:
            case SDLK_KP_ENTER:
                // As in an overlay: Enter in a field, or with nothing focused, presses the scene's
                // default.
                if (focused && !onField)
                    engine.ActivateFocused();
                else
                    engine.PressDefault();
                return;
            case SDLK_SPACE:
                if (focused && !onField)
                    engine.ActivateFocused();
                return;
            case SDLK_ESCAPE:
                engine.PressCancel();
                return;
            default:
                break;
        }
        if (onField) {
            // The result is dropped: a field shares no keys with the slider below, so the method
            // ends here either way.
            editKeyDown(key, nullptr, std::nullopt);
            return;
        }
        // A focused slider moves by a step with the arrow keys.
        if (auto slider = focused ? focused->GetComponent<engine::Slider>() : nullptr) {
            // Whole-number sliders move by 1, others by a twentieth of their range: 0.5 for a
            // slider from 0 to 10.
            const float step = slider->wholeNumbers ? 1.0f : (slider->maxValue - slider->minValue) / 20;
            if (key.sym == SDLK_RIGHT || key.sym == SDLK_UP)
                engine.Slide(focused->name(), slider->value() + step);
            else if (key.sym == SDLK_LEFT || key.sym == SDLK_DOWN)
                engine.Slide(focused->name(), slider->value() - step);
        }
    }

    void handleEvent(const SDL_Event& event, platform::OverlaySource* overlay,
                     const std::optional<platform::OverlayView>& view) {
        ImGui_ImplSDL2_ProcessEvent(&event);
        switch (event.type) {
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
            case SDL_MOUSEMOTION:
            case SDL_MOUSEWHEEL:
            case SDL_KEYDOWN:
            case SDL_TEXTINPUT:
                // Moving the mouse counts as activity too, and puts off the moment when animations
                // rest.
                lastActivity = SDL_GetTicks();
                break;
            default:
                break;
        }
        switch (event.type) {
            case SDL_QUIT:
                // Only noted here. Step first empties the event queue and then returns false.
                closed = true;
                break;
            case SDL_WINDOWEVENT:
                switch (event.window.event) {
                    case SDL_WINDOWEVENT_CLOSE:
                        closed = true;
                        break;
                    case SDL_WINDOWEVENT_FOCUS_GAINED:
                        focused = true;
                        lastActivity = SDL_GetTicks();
                        break;
                    case SDL_WINDOWEVENT_FOCUS_LOST:
                        focused = false;
                        break;
                    case SDL_WINDOWEVENT_MINIMIZED:
                    case SDL_WINDOWEVENT_HIDDEN:
                        // Affects the animations only; Step goes on running engine frames for a
                        // hidden window.
                        visible = false;
                        break;
                    case SDL_WINDOWEVENT_RESTORED:
                    case SDL_WINDOWEVENT_SHOWN:
                    case SDL_WINDOWEVENT_EXPOSED:
                        visible = true;
                        break;
                    default:
                        break;
                }
                // The system may have dropped the window's contents, and with an unchanged hash
                // nothing else would bring the picture back.
                redraw = true;
                break;
            case SDL_MOUSEBUTTONDOWN: {
                if (event.button.button != SDL_BUTTON_LEFT)
                    break;
                ring = false;
                float cx = 0, cy = 0;
                canvasPoint(event.button.x, event.button.y, cx, cy);
                const bool shift = (SDL_GetModState() & KMOD_SHIFT) != 0;
                // A copy taken before the click, because placeCaret needs the earlier key after
                // syncEdit has replaced editKey.
                const std::string before = editKey;
                std::string where;
                if (overlay) {
                    const OverlayScreen::Item* item = overlayScreen.ItemAt(cx, cy);
                    // The click can land beside every item; a null item then leaves `where` empty
                    // and activates nothing.
                    overlayScreen.Focus(item);
                    if (item && item->field)
                        where = item->id.substr(6);  // after "field:"
                    activateOverlay(*overlay, item);
                } else {
                    dragging = true;
                    // The focus is read after the tap, since the tap is what may move it to a
                    // field.
                    engine.TapAt(cx, cy);
                    if (engine::Node* node = engine.focusedNode();
                        node && node->GetComponent<engine::InputField>())
                        where = node->name();
                }
                placeCaret(where, event.button.x, overlay, view, shift, before);
                // Empty when the click hit no field; motion with the button held then goes to the
                // sliders.
                selecting = where;
                break;
            }
            case SDL_MOUSEBUTTONUP:
                dragging = false;
                selecting.clear();
                break;
            // The button state in the event is checked as well, so no selection grows without the
            // button held, even if its release was never reported.
            case SDL_MOUSEMOTION:
                // A drag in a field selects from where it began; elsewhere it moves a slider.
                if (!selecting.empty() && (event.motion.state & SDL_BUTTON_LMASK) != 0)
                    placeCaret(selecting, event.motion.x, overlay, view, true, editKey);
                else if (dragging && !overlay)
                    dragSlider(event.motion.x, event.motion.y);
                break;
            case SDL_MOUSEWHEEL:
                // SDL counts a turn away from the person as positive while scrolling down is
                // positive here, hence the sign: one notch up scrolls by -80. Scenes do not use
                // the wheel.
                if (overlay)
                    overlayScreen.Scroll(static_cast<float>(-event.wheel.y) * 80);
                break;
            case SDL_TEXTINPUT:
                typeText(event.text.text, overlay, view);
                break;
            case SDL_KEYDOWN:
                if (overlay)
                    overlayKey(event.key.keysym, *overlay, view);
                else
                    sceneKey(event.key.keysym);
                break;
            default:
                break;
        }
    }

    void dragSlider(int x, int y) {
        float cx = 0, cy = 0;
        canvasPoint(x, y, cx, cy);
        engine::Scene* scene = engine.CurrentScene();
        if (!scene)
            return;
        // The tap is sent only while the pointer is over an active slider; without this test,
        // dragging across a button would press it. A slider stops following once the pointer
        // leaves its rectangle.
        for (const auto& slider : scene->FindAll<engine::Slider>()) {
            engine::Node& node = slider->node();
            if (node.activeInHierarchy() && node.rect.contains(cx, cy))
                engine.TapAt(cx, cy);
        }
    }

    // --- drawing ----------------------------------------------------------------------------------

    // Builds the frame's draw lists (no GL work).
    void buildFrame(platform::OverlaySource* overlay, const std::optional<platform::OverlayView>& view) {
        const CanvasTransform t = transform();
        // Has to come before ImGui::NewFrame, which locks the font atlas for the length of the
        // frame.
        bakeFonts(t.scale);
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        // Everything in drawable pixels: on a high-density display the fonts are baked at its size.
        int w = 0, h = 0;
        drawableSize(w, h);
        ImGuiIO& io = ImGui::GetIO();
        // The SDL back end has just set both values in window points. They are replaced before
        // ImGui::NewFrame reads them.
        io.DisplaySize = ImVec2(static_cast<float>(w), static_cast<float>(h));
        io.DisplayFramebufferScale = ImVec2(1, 1);
        ImGui::NewFrame();

        bool secret = false, readOnly = false;
        // Synced once more, because the engine frame may have changed the field's text or moved
        // the focus after the last event.
        const bool editing = syncEdit(overlay, view, secret, readOnly);
        // The caret blinks while someone looks, and stays on otherwise.
        const bool caretOn = engine.animationsPaused || ((SDL_GetTicks() - caretSince) / 530) % 2 == 0;
        painter.Begin(ImGui::GetBackgroundDrawList(), smallFont, smallSize, largeFont, t.scale,
                      1.0f / pixelScale(), kLetterboxColour);
        if (engine::Scene* scene = engine.CurrentScene()) {
            // The scene is drawn under an overlay too, but then without focus or editing state, so
            // neither a ring nor a caret shows beneath it.
            FocusView focus;
            focus.node = overlay ? nullptr : engine.focusedNode();
            focus.ring = ring;
            focus.edit = editing && !overlay ? &edit : nullptr;
            focus.caretOn = caretOn;
            renderer.Draw(painter, *scene, t, focus);
        }
        painter.SetLayer("overlay");
        if (overlay && view)
            overlayScreen.Draw(painter, t, *view, ring, editing ? &edit : nullptr, caretOn);
        ImGui::Render();
        // Taken for every frame built, so these lists are current even when the picture is
        // unchanged and nothing is presented.
        texts = painter.texts();
        pictures = painter.pictures();
    }

    static ShownFrame snapshot(const ImDrawData& d) {
        ShownFrame f;
        for (int i = 0; i < d.CmdListsCount; ++i) {
            const ImDrawList& list = *d.CmdLists[i];
            f.vertexCounts.push_back(list.VtxBuffer.Size);
            f.indexCounts.push_back(list.IdxBuffer.Size);
            f.commandCounts.push_back(list.CmdBuffer.Size);
            f.vertices.insert(f.vertices.end(), list.VtxBuffer.begin(), list.VtxBuffer.end());
            f.indices.insert(f.indices.end(), list.IdxBuffer.begin(), list.IdxBuffer.end());
            for (const ImDrawCmd& cmd : list.CmdBuffer) {
                // One entry per command in each of these arrays, in list order; changedArea and
                // present count through the commands in the same order.
                f.clips.push_back(cmd.ClipRect);
                f.elements.push_back(cmd.ElemCount);
                f.indexOffsets.push_back(cmd.IdxOffset);
                f.vertexOffsets.push_back(cmd.VtxOffset);
                f.textures.push_back(cmd.TextureId);
            }
        }
        return f;
    }

    // The area of the screen where `now` differs from the frame shown: the triangles with a changed
    // corner, before and after, within their clip. None when the shape of the frame changed (other
    // triangles, other commands): then all of it is drawn.
    bool changedArea(const ShownFrame& now, Box& area) const {
        if (!shownFrame)
            return false;
        // Equal counts, indices and offsets mean that one position in the arrays is the same
        // corner of the same triangle in both frames. The comparison below relies on this.
        const ShownFrame& was = *shownFrame;
        if (was.vertexCounts != now.vertexCounts || was.indexCounts != now.indexCounts ||
            was.commandCounts != now.commandCounts || was.indices != now.indices ||
            was.elements != now.elements || was.indexOffsets != now.indexOffsets ||
            was.vertexOffsets != now.vertexOffsets || was.textures != now.textures)
            return false;
        for (std::size_t i = 0; i < was.clips.size(); ++i) {
            const ImVec4 &a = was.clips[i], &b = now.clips[i];
            if (a.x != b.x || a.y != b.y || a.z != b.z || a.w != b.w)
                return false;
        }
        // Starts inside out, so the first changed corner sets all four sides; if nothing changed
        // it stays that way and is recognised below.
        float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
        // Indices and offsets count from the start of their own list. If the first list has 100
        // vertices, vertex 5 of the second is at 105 in the flat array.
        std::size_t vertexBase = 0, indexBase = 0, command = 0;
        for (std::size_t l = 0; l < now.vertexCounts.size(); ++l) {
            for (int c = 0; c < now.commandCounts[l]; ++c, ++command) {
                const ImVec4& clip = now.clips[command];
                const std::size_t from = indexBase + now.indexOffsets[command];
                for (std::size_t k = from; k + 3 <= from + now.elements[command]; k += 3) {
                    bool changed = false;
                    for (std::size_t j = 0; j < 3 && !changed; ++j) {
                        const std::size_t v = vertexBase + now.vertexOffsets[command] + now.indices[k + j];
                        changed = std::memcmp(&was.vertices[v], &now.vertices[v], sizeof(ImDrawVert)) != 0;
                    }
                    if (!changed)
                        continue;
                    // All three corners count even if one changed, in their old and new places: a
                    // shape that moves from 10..20 to 15..25 needs 10..25 redrawn, or its old edge
                    // would remain.
                    for (std::size_t j = 0; j < 3; ++j) {
                        const std::size_t v = vertexBase + now.vertexOffsets[command] + now.indices[k + j];
                        for (const ImVec2& p : {was.vertices[v].pos, now.vertices[v].pos}) {
                            x0 = std::min(x0, std::max(p.x, clip.x));
                            y0 = std::min(y0, std::max(p.y, clip.y));
                            x1 = std::max(x1, std::min(p.x, clip.z));
                            y1 = std::max(y1, std::min(p.y, clip.w));
                        }
                    }
                }
            }
            // Moved on only after all commands of a list, since they share its vertices and
            // indices.
            vertexBase += static_cast<std::size_t>(now.vertexCounts[l]);
            indexBase += static_cast<std::size_t>(now.indexCounts[l]);
        }
        // True with an empty box means that nothing visible differs: present skips the drawing and
        // only copies the buffer to the window.
        if (x1 < x0 || y1 < y0) {
            area = Box{};
            return true;
        }
        // A pixel of antialiased edge on each side.
        area = Box{x0 - 2, y0 - 2, x1 - x0 + 4, y1 - y0 + 4};
        return true;
    }

    // Draws the frame into the canvas buffer (all of it, or only where it changed) and copies the buffer
    // to the window's back buffer.
    void present(bool whole) {
        int w = 0, h = 0;
        drawableSize(w, h);
        // Made on first use and given new storage when the size changes. New storage has no
        // defined contents, so the frame must then be drawn in full.
        if (frameBuffer == 0 || w != bufferWidth || h != bufferHeight) {
            if (frameBuffer == 0) {
                glGenFramebuffers(1, &frameBuffer);
                glGenRenderbuffers(1, &frameColour);
            }
            glBindRenderbuffer(GL_RENDERBUFFER, frameColour);
            glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
            glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer);
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, frameColour);
            bufferWidth = w;
            bufferHeight = h;
            whole = true;
        }
        ImDrawData& data = *ImGui::GetDrawData();
        // Taken before the clip rectangles are narrowed below; otherwise the next comparison would
        // run against the narrowed ones.
        ShownFrame now = snapshot(data);
        Box area;
        const bool partial = !whole && changedArea(now, area);
        glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer);
        glViewport(0, 0, w, h);
        glClearColor(kLetterboxColour.r / 255.0f, kLetterboxColour.g / 255.0f, kLetterboxColour.b / 255.0f,
                     1.0f);
        if (!partial) {
            // The scissor limits glClear as well, so one left enabled would leave old pixels
            // around the edge.
            glDisable(GL_SCISSOR_TEST);
            glClear(GL_COLOR_BUFFER_BIT);
            ImGui_ImplOpenGL3_RenderDrawData(&data);
        } else if (area.width > 0 && area.height > 0) {
            // Widened to whole pixels and kept inside the buffer: an area from 7.4 to 21.2 becomes
            // 7 to 22.
            const int x0 = std::max(0, static_cast<int>(std::floor(area.x)));
            const int y0 = std::max(0, static_cast<int>(std::floor(area.y)));
            const int x1 = std::min(w, static_cast<int>(std::ceil(area.right())));
            const int y1 = std::min(h, static_cast<int>(std::ceil(area.bottom())));
            glEnable(GL_SCISSOR_TEST);
            // OpenGL counts rows from the bottom and the area counts from the top: with h = 1000
            // and a lower edge at 300, the scissor starts at 700.
            glScissor(x0, h - y1, std::max(0, x1 - x0), std::max(0, y1 - y0));
            // The old pixels must go first, because blended edges and translucent shapes would
            // otherwise build up over them.
            glClear(GL_COLOR_BUFFER_BIT);
            glDisable(GL_SCISSOR_TEST);
            // Every command clipped to the changed area, so only it is drawn again.
            for (int i = 0; i < data.CmdListsCount; ++i) {
                for (ImDrawCmd& cmd : data.CmdLists[i]->CmdBuffer) {
                    cmd.ClipRect = {std::max(cmd.ClipRect.x, static_cast<float>(x0)),
                                    std::max(cmd.ClipRect.y, static_cast<float>(y0)),
                                    std::min(cmd.ClipRect.z, static_cast<float>(x1)),
                                    std::min(cmd.ClipRect.w, static_cast<float>(y1))};
                }
            }
            ImGui_ImplOpenGL3_RenderDrawData(&data);
            // Puts the full clip rectangles back, so the draw data describes the whole frame
            // again.
            std::size_t command = 0;
            for (int i = 0; i < data.CmdListsCount; ++i) {
                for (ImDrawCmd& cmd : data.CmdLists[i]->CmdBuffer)
                    cmd.ClipRect = now.clips[command++];
            }
        }
        // Moved only now, as the loop above still reads its clip rectangles.
        shownFrame = std::move(now);
        // The whole buffer is copied even after a small change: a swap leaves the back buffer
        // undefined, so the window cannot be relied on to hold the rest of the picture.
        glBindFramebuffer(GL_READ_FRAMEBUFFER, frameBuffer);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
};

// Use it before a frontend exists: SDL_Quit shuts down all of SDL, including a window that is
// already open.
bool DesktopFrontend::DisplayAvailable() {
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // A variable set to an empty string counts as not set. With neither there, SDL is not started
    // at all.
    if ((x == nullptr || *x == 0) && (wayland == nullptr || *wayland == 0))
        return false;
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
        return false;
    SDL_Quit();
    return true;
}

DesktopFrontend::DesktopFrontend(engine::Engine& engine, std::vector<platform::OverlaySource*> overlays,
                                 FrameHook beforeFrame, DesktopOptions options)
    : _impl(std::make_unique<Impl>(engine, std::move(overlays), std::move(beforeFrame))) {
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER) != 0) {
        throw std::runtime_error(std::string("cannot open the display: ") + SDL_GetError());
    }
    // SDL reads these attributes when it creates the window, so setting them later has no effect
    // on it.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    // Opened hidden, so that it can take a size that fits the screen it opens on before it shows.
    const Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN;
    _impl->window = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                     options.windowWidth, options.windowHeight, flags);
    if (_impl->window == nullptr)
        throw std::runtime_error(std::string("cannot open a window: ") + SDL_GetError());
    SDL_SetWindowMinimumSize(_impl->window, kMinimumWidth, kMinimumHeight);
    SDL_Rect usable{};
    const int display = SDL_GetWindowDisplayIndex(_impl->window);
    // If the display or its bounds are unknown, the window keeps the size asked for.
    if (display >= 0 && SDL_GetDisplayUsableBounds(display, &usable) == 0) {
        int width = options.windowWidth, height = options.windowHeight;
        FitWindowToScreen(width, height, usable.w, usable.h);
        // The position was centred for the larger size, so a shrunken window is centred again on
        // the same display.
        if (width != options.windowWidth || height != options.windowHeight) {
            SDL_SetWindowSize(_impl->window, width, height);
            SDL_SetWindowPosition(_impl->window, SDL_WINDOWPOS_CENTERED_DISPLAY(display),
                                  SDL_WINDOWPOS_CENTERED_DISPLAY(display));
        }
    }
    // A window that stays hidden still gets its OpenGL context, so frames and screenshots go
    // through the same code.
    if (!options.hidden)
        SDL_ShowWindow(_impl->window);
    _impl->gl = SDL_GL_CreateContext(_impl->window);
    if (_impl->gl == nullptr)
        throw std::runtime_error(std::string("no OpenGL context: ") + SDL_GetError());
    SDL_GL_MakeCurrent(_impl->window, _impl->gl);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Without a file name ImGui neither reads nor writes its settings file.
    io.IniFilename = nullptr;
    ImGui::StyleColorsLight();
    ImGui_ImplSDL2_InitForOpenGL(_impl->window, _impl->gl);
    // GLSL 1.30 is the shader language that belongs to the OpenGL 3.0 context requested above.
    ImGui_ImplOpenGL3_Init("#version 130");
    // The back end's objects now, so that baking the fonts replaces their texture instead of racing it.
    ImGui_ImplOpenGL3_CreateDeviceObjects();
    // Both clocks start now, so the time spent on starting up is not taken for idling.
    _impl->caretSince = SDL_GetTicks();
    _impl->lastActivity = SDL_GetTicks();
    _impl->idleSeconds = options.idleSeconds;
    if (options.sound)
        _impl->sounds = std::make_unique<SoundPlayer>();
    // SDL sends the text events that typeText depends on only while text input is started.
    SDL_StartTextInput();
}

DesktopFrontend::~DesktopFrontend() {
    // Goes down in reverse: sound before SDL ends, the OpenGL objects and the back ends while the
    // context still exists, then the context, the window and SDL itself.
    _impl->sounds.reset();
    if (_impl->frameBuffer != 0) {
        glDeleteFramebuffers(1, &_impl->frameBuffer);
        glDeleteRenderbuffers(1, &_impl->frameColour);
    }
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
    if (_impl->gl)
        SDL_GL_DeleteContext(_impl->gl);
    if (_impl->window)
        SDL_DestroyWindow(_impl->window);
    SDL_Quit();
}

bool DesktopFrontend::Step(double dt) {
    Impl& im = *_impl;
    std::optional<platform::OverlayView> view;
    // Found before the first event, so that a key or click goes to what was on top when it was
    // made.
    platform::OverlaySource* overlay = im.overlayShowing(&view);

    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        im.handleEvent(event, overlay, view);
        // What the event did may have opened or closed an overlay.
        view.reset();
        overlay = im.overlayShowing(&view);
    }
    // Checked before the engine runs, so a closed window gets no further frame.
    if (im.closed)
        return false;

    // Decorations rest while nobody looks: unfocused, hidden, or left alone since the last input or
    // the last new screen.
    const std::string& sceneName = im.engine.CurrentSceneName();
    if (sceneName != im.activityScene) {
        im.activityScene = sceneName;
        im.lastActivity = SDL_GetTicks();
    }
    // Unsigned subtraction stays right when the tick counter wraps. With the 5 seconds set in
    // Impl, animations rest once more than 5000 ms have passed.
    const bool idle = SDL_GetTicks() - im.lastActivity > static_cast<Uint32>(im.idleSeconds * 1000);
    im.engine.animationsPaused = !im.focused || !im.visible || idle;

    // Runs first, so that what the hook changes can already show in this engine frame.
    if (im.beforeFrame)
        im.beforeFrame(dt);
    im.engine.RunFrame(dt);
    if (auto copied = im.engine.TakeClipboardRequest())
        SDL_SetClipboardText(copied->c_str());
    // The cues are taken from the engine even when there is no player, and are then dropped.
    for (const std::string& cue : im.engine.TakeSounds()) {
        if (im.sounds)
            im.sounds->Play(cue);
    }

    // Read on every frame, so the setting can change while running; SDL is called only when it
    // did.
    const int interval = im.engine.vSync ? 1 : 0;
    if (interval != im.lastSwapInterval) {
        SDL_GL_SetSwapInterval(interval);
        im.lastSwapInterval = interval;
    }

    // The hook and the engine frame may have opened or closed an overlay since the last event, and
    // the picture must show the present one.
    view.reset();
    overlay = im.overlayShowing(&view);
    im.buildFrame(overlay, view);
    // Only a changed picture goes to the screen: a still screen costs no drawing.
    const uint64_t hash = hashDrawData(*ImGui::GetDrawData());
    // Texts and caret are already part of the hash; `redraw` covers the case where the picture is
    // the same but the window lost it.
    if (hash != im.shownHash || im.redraw) {
        im.present(false);
        SDL_GL_SwapWindow(im.window);
        im.shownHash = hash;
        im.redraw = false;
        ++im.framesDrawn;
    }
    return true;
}

// Works for a window that never shows, since it reads the canvas buffer instead of the screen. The
// size written is in pixels.
bool DesktopFrontend::SaveScreenshot(const std::string& path) {
    // The canvas buffer holds the frame shown, however much of it the last frames redrew.
    if (_impl->frameBuffer == 0)
        _impl->present(true);
    // The buffer is bound for reading before the PNG is written, and glFinish waits until pending
    // drawing has reached it.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, _impl->frameBuffer);
    glFinish();
    const bool ok = WriteFramebufferPng(path, _impl->bufferWidth, _impl->bufferHeight);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return ok;
}

// A reference to a list that the next Step replaces; copy it to compare two frames.
const std::vector<DrawnText>& DesktopFrontend::LastTexts() const {
    return _impl->texts;
}

const std::vector<DrawnPicture>& DesktopFrontend::LastPictures() const {
    return _impl->pictures;
}

// In drawable pixels, which on a high-density display are more than the window's points.
int DesktopFrontend::Width() const {
    int w = 0, h = 0;
    _impl->drawableSize(w, h);
    return w;
}

int DesktopFrontend::Height() const {
    int w = 0, h = 0;
    _impl->drawableSize(w, h);
    return h;
}

// Counts the pictures sent to the window, not the calls of Step, so it stands still while the
// screen does.
long DesktopFrontend::FramesDrawn() const {
    return _impl->framesDrawn;
}

int DesktopFrontend::Run() {
    using Clock = std::chrono::steady_clock;
    auto last = Clock::now();
    for (;;) {
        const auto now = Clock::now();
        const double dt = std::chrono::duration<double>(now - last).count();
        last = now;
        // False comes only from a closed window, so the exit code is 0.
        if (!Step(dt))
            return 0;
        // Read on each round, so a new rate applies at once. At 30 a frame gets about 33 ms
        // counted from its start: after 10 ms of work the sleep is about 23, and a frame that ran
        // over does not sleep at all.
        const int rate = _impl->engine.targetFrameRate;
        // The loop keeps its own pace, the target rate or 60 when none is set: the screens move by
        // steps per frame, so input must not make frames come faster.
        const double frame = 1.0 / (rate > 0 ? rate : 60);
        std::this_thread::sleep_until(
            now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(frame)));
    }
}

}  // namespace frontends
