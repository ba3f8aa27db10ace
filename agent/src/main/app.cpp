#include "main/app.hpp"

#include "main/autostart.hpp"
#include "main/config_file.hpp"
#include "service/queue.hpp"
#include "service/service_loop.hpp"

namespace qiv {

AgentApp::~AgentApp() {
    // The state lives on in the tasks until the runtime has dropped them.
    shared.reset();
    // Cancels the service and job tasks where they wait; blocking work already
    // running finishes first and its outcome is thrown away.
    runtime.reset();
    tray.reset();
}

std::unique_ptr<AgentApp> make_app_object(std::shared_ptr<SharedState> shared, bool autostart) {
    auto app = std::make_unique<AgentApp>();
    const Config cfg = config_snapshot(*shared);
    app->slug_edit = cfg.slug;
    app->hub_url_edit = cfg.hub_url;
    app->default_printer_edit = cfg.default_printer.value_or(std::string{});
    app->shared = std::move(shared);
    app->autostart = autostart;
    return app;
}

std::vector<PrintJob> load_queue_for_start() {
    auto loaded = load_queue("queue.json");
    if (!loaded) return {};
    std::vector<PrintJob> jobs = std::move(loaded).value();
    // A print cut short by the last exit is not resumed; it shows as waiting.
    for (auto& job : jobs)
        if (job.status == JobStatus::Printing) job.status = JobStatus::Queued;
    return jobs;
}

Result<std::unique_ptr<AgentApp>> create_app() {
    Config cfg = load_config_or_default(CONFIG_FILE_NAME);
    Queue queue;
    queue.jobs = load_queue_for_start();
    queue.path = "queue.json";

    auto shared = std::make_shared<SharedState>(std::move(cfg), std::move(queue));
    push_log(*shared, "QIV Print Agent v0.4.0 (M4)");
    push_log_str(*shared, "layanan WebSocket dimulai\u2026");

    const bool autostart = query_autostart();

    auto runtime = Runtime::create();
    if (!runtime) return Err{"gagal membuat runtime asinkron: " + runtime.error()};

    // The edit buffers are filled before the service can touch the state.
    auto app = make_app_object(shared, autostart);
    app->runtime = std::move(runtime).value();
    app->runtime->spawn(run_service(std::move(shared)));
    return app;
}

}  // namespace qiv
