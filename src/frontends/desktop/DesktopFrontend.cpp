#include "frontends/desktop/DesktopFrontend.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_opengl.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "frontends/desktop/SceneRenderer.h"
#include "frontends/desktop/Screenshot.h"

namespace frontends {

struct DesktopFrontend::Impl {
    engine::Engine& engine;
    std::vector<platform::OverlaySource*> overlays;
    FrameHook beforeFrame;
    SDL_Window* window = nullptr;
    SDL_GLContext gl = nullptr;
    ImFont* font = nullptr;
    std::unique_ptr<SceneRenderer> renderer;
    bool closed = false;
    bool dragging = false;  // the mouse button is held: slider drags follow the pointer
    int lastSwapInterval = -2;

    Impl(engine::Engine& e, std::vector<platform::OverlaySource*> o, FrameHook hook)
        : engine(e), overlays(std::move(o)), beforeFrame(std::move(hook)) {}

    CanvasTransform transform() const {
        int w = 0, h = 0;
        SDL_GL_GetDrawableSize(window, &w, &h);
        return CanvasTransform::Fit(static_cast<float>(w), static_cast<float>(h));
    }

    // Window coordinates (points) to drawable pixels, for high-density displays.
    float pixelScale() const {
        int w = 0, pw = 0, h = 0;
        SDL_GetWindowSize(window, &w, &h);
        SDL_GL_GetDrawableSize(window, &pw, &h);
        return w > 0 ? static_cast<float>(pw) / static_cast<float>(w) : 1.0f;
    }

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

    void tapAt(int x, int y) {
        const CanvasTransform t = transform();
        const float s = pixelScale();
        engine.TapAt(t.CanvasX(static_cast<float>(x) * s), t.CanvasY(static_cast<float>(y) * s));
    }

    void handleEvent(const SDL_Event& event, bool overlayOpen) {
        ImGui_ImplSDL2_ProcessEvent(&event);
        switch (event.type) {
            case SDL_QUIT:
                closed = true;
                break;
            case SDL_WINDOWEVENT:
                if (event.window.event == SDL_WINDOWEVENT_CLOSE)
                    closed = true;
                break;
            case SDL_MOUSEBUTTONDOWN:
                if (!overlayOpen && event.button.button == SDL_BUTTON_LEFT) {
                    dragging = true;
                    tapAt(event.button.x, event.button.y);
                }
                break;
            case SDL_MOUSEBUTTONUP:
                dragging = false;
                break;
            case SDL_MOUSEMOTION:
                if (dragging && !overlayOpen)
                    dragSlider(event.motion.x, event.motion.y);
                break;
            case SDL_TEXTINPUT:
                if (!overlayOpen)
                    typeText(event.text.text);
                break;
            case SDL_KEYDOWN:
                if (!overlayOpen && event.key.keysym.sym == SDLK_BACKSPACE)
                    eraseLastCharacter();
                break;
            default:
                break;
        }
    }

    void dragSlider(int x, int y) {
        const CanvasTransform t = transform();
        const float s = pixelScale();
        const float cx = t.CanvasX(static_cast<float>(x) * s);
        const float cy = t.CanvasY(static_cast<float>(y) * s);
        engine::Scene* scene = engine.CurrentScene();
        if (!scene)
            return;
        for (const auto& slider : scene->FindAll<engine::Slider>()) {
            engine::Node& node = slider->node();
            if (node.activeInHierarchy() && node.rect.contains(cx, cy))
                engine.TapAt(cx, cy);
        }
    }

    void typeText(const char* utf8) {
        if (auto input = engine.focusedInput())
            engine.Type(input->node().name(), input->text + utf8);
    }

    void eraseLastCharacter() {
        auto input = engine.focusedInput();
        if (!input || input->text.empty())
            return;
        std::string text = input->text;
        // Drop one whole UTF-8 sequence.
        std::size_t cut = text.size() - 1;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut;
        text.erase(cut);
        engine.Type(input->node().name(), text);
    }

    void drawOverlay(platform::OverlaySource& source, const platform::OverlayView& view) {
        const ImGuiIO& io = ImGui::GetIO();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::SetNextWindowBgAlpha(0.96f);
        ImGui::Begin(
            "overlay", nullptr,
            ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
        ImGui::SetWindowFontScale(1.3f);
        ImGui::TextUnformatted(view.Title.c_str());
        ImGui::Separator();
        for (const auto& line : view.Lines)
            ImGui::TextWrapped("%s", line.c_str());
        for (const auto& field : view.Fields) {
            char buffer[256];
            std::snprintf(buffer, sizeof buffer, "%s", field.Value.c_str());
            const ImGuiInputTextFlags flags = field.Secret ? ImGuiInputTextFlags_Password : 0;
            if (ImGui::InputText(field.Label.c_str(), buffer, sizeof buffer, flags))
                source.SetField(field.Id, buffer);
        }
        ImGui::Spacing();
        for (const auto& action : view.Actions) {
            if (!action.Enabled)
                ImGui::BeginDisabled();
            if (ImGui::Button(action.Label.c_str(), ImVec2(io.DisplaySize.x * 0.8f, 0)))
                source.Activate(action.Id);
            if (!action.Enabled)
                ImGui::EndDisabled();
        }
        ImGui::End();
    }
};

bool DesktopFrontend::DisplayAvailable() {
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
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
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    if (options.hidden)
        flags |= SDL_WINDOW_HIDDEN;
    _impl->window = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                     options.windowWidth, options.windowHeight, flags);
    if (_impl->window == nullptr)
        throw std::runtime_error(std::string("cannot open a window: ") + SDL_GetError());
    _impl->gl = SDL_GL_CreateContext(_impl->window);
    if (_impl->gl == nullptr)
        throw std::runtime_error(std::string("no OpenGL context: ") + SDL_GetError());
    SDL_GL_MakeCurrent(_impl->window, _impl->gl);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    // One large font, drawn at every size the screens ask for; the built-in one when it is missing.
    _impl->font = io.Fonts->AddFontFromFileTTF(REWARDS_FONT_PATH, 48.0f);
    if (_impl->font == nullptr)
        _impl->font = io.Fonts->AddFontDefault();
    ImGui::StyleColorsLight();
    ImGui_ImplSDL2_InitForOpenGL(_impl->window, _impl->gl);
    ImGui_ImplOpenGL3_Init("#version 130");
    _impl->renderer = std::make_unique<SceneRenderer>(_impl->font);
    SDL_StartTextInput();
}

DesktopFrontend::~DesktopFrontend() {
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
    platform::OverlaySource* overlay = im.overlayShowing(&view);

    SDL_Event event;
    while (SDL_PollEvent(&event))
        im.handleEvent(event, overlay != nullptr);
    if (im.closed)
        return false;

    if (im.beforeFrame)
        im.beforeFrame(dt);
    im.engine.RunFrame(dt);

    const int interval = im.engine.vSync ? 1 : 0;
    if (interval != im.lastSwapInterval) {
        SDL_GL_SetSwapInterval(interval);
        im.lastSwapInterval = interval;
    }

    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    if (engine::Scene* scene = im.engine.CurrentScene()) {
        auto focused = im.engine.focusedInput();
        im.renderer->Draw(*scene, im.transform(), focused.get(), im.engine.time());
    }
    overlay = im.overlayShowing(&view);
    if (overlay)
        im.drawOverlay(*overlay, *view);
    ImGui::Render();

    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(im.window, &w, &h);
    glViewport(0, 0, w, h);
    glClearColor(0.16f, 0.15f, 0.14f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    SDL_GL_SwapWindow(im.window);
    return true;
}

bool DesktopFrontend::SaveScreenshot(const std::string& path) {
    // The back buffer is undefined after a swap: draw the frame again, read it, then show it.
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(_impl->window, &w, &h);
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    if (engine::Scene* scene = _impl->engine.CurrentScene()) {
        _impl->renderer->Draw(*scene, _impl->transform(), nullptr, _impl->engine.time());
    }
    std::optional<platform::OverlayView> view;
    if (auto* overlay = _impl->overlayShowing(&view))
        _impl->drawOverlay(*overlay, *view);
    ImGui::Render();
    glViewport(0, 0, w, h);
    glClearColor(0.16f, 0.15f, 0.14f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glFinish();
    const bool ok = WriteFramebufferPng(path, w, h);
    SDL_GL_SwapWindow(_impl->window);
    return ok;
}

int DesktopFrontend::Run() {
    using Clock = std::chrono::steady_clock;
    auto last = Clock::now();
    for (;;) {
        const auto now = Clock::now();
        const double dt = std::chrono::duration<double>(now - last).count();
        last = now;
        if (!Step(dt))
            return 0;
        const int rate = _impl->engine.targetFrameRate;
        // Without vsync the loop keeps its own pace: the target rate, or 60 when none is set.
        if (!_impl->engine.vSync || rate > 0) {
            const double frame = 1.0 / (rate > 0 ? rate : 60);
            std::this_thread::sleep_until(
                now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(frame)));
        }
    }
}

}  // namespace frontends
