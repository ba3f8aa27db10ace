#pragma once
// The per-frame update of the application object.
#include <chrono>
#include <functional>
#include <memory>

#include "main/app.hpp"
#include "main/frame_snapshot.hpp"

namespace qiv {

// No frame is further apart than this, also while the window is hidden: tray
// events and the cards' picture of the agent are never older.
inline constexpr std::chrono::milliseconds FRAME_PACE{400};

// When the tray icon's host has gone, the icon counts as absent and the window
// is shown, so it cannot be left hidden with nothing to bring it back.
void drop_lost_tray(AgentApp& app, WindowCommands& window);

// While the tray icon exists and nobody quits, a close request hides the
// window instead and logs that the agent keeps running.
void hide_to_tray(AgentApp& app, WindowContext& window);

// Step 6 of a frame: the central panel over the whole inner area, filled with
// the page colour, without margins or border, holding the card column.
void show_central_panel(AgentApp& app, const FrameSnapshot& snapshot, WindowContext& window);

// One frame, between ImGui::NewFrame and ImGui::Render: ask for the next frame,
// create the tray while it is missing, handle its events and texts, hide on
// close, copy the shared state and lay out the window.
void app_update(AgentApp& app, WindowContext& window);

// The window mode's event loop with its start-up made replaceable, so the
// benchmarks can time and drive the real window.
struct WindowLoopHooks {
    // Called once, after the window and its drawing context exist.
    std::function<Result<std::unique_ptr<AgentApp>>()> create;
    // After the first frame has been drawn.
    std::function<void()> first_frame;
    // After every frame, before its window commands are carried out; it may
    // send commands and ask for the next frame itself.
    std::function<void(AgentApp&, WindowContext&)> after_frame;
};

// Opens the window, runs frames until it is closed for good and gives the exit
// code: 0, or 1 after "Error: {}" on standard error.
int run_window_loop(const WindowLoopHooks& hooks);

}  // namespace qiv
