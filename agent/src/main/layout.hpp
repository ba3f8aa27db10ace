#pragma once
// The window's one column of six cards in a vertically scrolling area.
#include "main/app.hpp"
#include "main/frame_snapshot.hpp"

namespace qiv {

// Inside the central panel: the scroll area with the card column.
void central_panel_contents(AgentApp& app, const FrameSnapshot& snapshot, WindowContext& window);

// Header, connection, printers, settings, queue and log, each in its frame, 14
// apart.
void draw_cards(AgentApp& app, const FrameSnapshot& snapshot, WindowContext& window);

}  // namespace qiv
