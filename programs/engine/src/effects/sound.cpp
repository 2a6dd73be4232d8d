#include "effects/sound.h"

#include <gst/gst.h>

#include <filesystem>
#include <mutex>
#include <algorithm>
#include <map>
#include <vector>
#include <thread>

#include "effects/effect_texts.h"
#include "texts.h"

namespace vey::effects {

namespace {

struct Playing;

}  // namespace

struct SoundPlayer::Impl {
  std::string sink;
  Log log;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;
  mutable std::mutex mutex;
  std::map<GstElement*, GSource*> pipelines;  // each pipeline holds one reference here
  bool unavailable_logged = false;

  // Ends a sound: its pipeline leaves the set, its bus watch goes, and its
  // reference is dropped. False when it was gone already.
  bool forget(GstElement* pipeline) {
    GSource* watch = nullptr;
    {
      std::lock_guard lock(mutex);
      const auto found = pipelines.find(pipeline);
      if (found == pipelines.end()) return false;
      watch = found->second;
      pipelines.erase(found);
    }
    g_source_destroy(watch);
    g_source_unref(watch);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return true;
  }
};

namespace {

// What a bus watch knows of its sound; it keeps its own reference to the
// pipeline, so a message handled after a "stop" never meets a freed one.
struct Playing {
  SoundPlayer::Impl* player;
  GstElement* pipeline;
  std::string path;
};

gboolean on_message(GstBus*, GstMessage* message, gpointer data) {
  auto* playing = static_cast<Playing*>(data);
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_EOS:
      playing->player->forget(playing->pipeline);
      return G_SOURCE_REMOVE;
    case GST_MESSAGE_ERROR:
      if (playing->player->forget(playing->pipeline)) {
        playing->player->log(texts::fill(texts::kLogSoundFailed, {playing->path}));
      }
      return G_SOURCE_REMOVE;
    default:
      return G_SOURCE_CONTINUE;
  }
}

void drop_playing(gpointer data) {
  auto* playing = static_cast<Playing*>(data);
  gst_object_unref(playing->pipeline);
  delete playing;
}

}  // namespace

SoundPlayer::SoundPlayer(std::string sink, Log log) : impl_(std::make_unique<Impl>()) {
  impl_->sink = std::move(sink);
  impl_->log = std::move(log);
  impl_->context = g_main_context_new();
  impl_->loop = g_main_loop_new(impl_->context, FALSE);
  impl_->thread = std::thread([impl = impl_.get()] {
    g_main_context_push_thread_default(impl->context);
    g_main_loop_run(impl->loop);
    g_main_context_pop_thread_default(impl->context);
  });
}

SoundPlayer::~SoundPlayer() {
  stop_all();
  // Through the context, not g_main_loop_quit: a quit asked before the
  // thread has entered its loop would be lost, and the join would wait forever.
  GSource* quit = g_idle_source_new();
  g_source_set_callback(
      quit, [](gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; }, impl_->loop,
      nullptr);
  g_source_attach(quit, impl_->context);
  g_source_unref(quit);
  impl_->thread.join();
  g_main_loop_unref(impl_->loop);
  g_main_context_unref(impl_->context);
}

void SoundPlayer::play(const std::string& path, double volume) {
  // GStreamer starts with the first sound, on the runner's thread: its first
  // start on a machine scans every plug-in, which the engine's start-up must
  // not wait for.
  static std::once_flag started;
  std::call_once(started, [] { gst_init(nullptr, nullptr); });
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    impl_->log(texts::fill(texts::kLogSoundMissing, {path}));
    return;
  }
  if (playing() >= kMaxSounds) {
    impl_->log(texts::fill(texts::kLogSoundsBusy, {std::filesystem::path(path).filename().string()}));
    return;
  }
  GstElement* pipeline = gst_element_factory_make("playbin", nullptr);
  GstElement* gain = gst_element_factory_make("volume", nullptr);
  GError* error = nullptr;
  GstElement* sink = gst_parse_bin_from_description(impl_->sink.c_str(), TRUE, &error);
  if (error) g_error_free(error);
  if (!pipeline || !gain || !sink) {
    for (GstElement* e : {pipeline, gain, sink}) {
      if (e) gst_object_unref(gst_object_ref_sink(e));
    }
    if (!impl_->unavailable_logged) impl_->log(std::string(texts::kLogSoundUnavailable));
    impl_->unavailable_logged = true;
    return;
  }
  gchar* uri = g_filename_to_uri(std::filesystem::absolute(path, ec).c_str(), nullptr, nullptr);
  // Audio only: a sound file with a cover picture must not open a video window.
  constexpr guint kPlayAudio = 0x2;
  g_object_set(gain, "volume", std::clamp(volume, 0.0, 2.0), nullptr);
  g_object_set(pipeline, "uri", uri, "flags", kPlayAudio, "audio-filter", gain, "audio-sink", sink, nullptr);
  g_free(uri);

  GstBus* bus = gst_element_get_bus(pipeline);
  GSource* watch = gst_bus_create_watch(bus);
  gst_object_unref(bus);
  g_source_set_callback(watch, G_SOURCE_FUNC(on_message),
                        new Playing{impl_.get(), GST_ELEMENT(gst_object_ref(pipeline)), path}, drop_playing);
  {
    std::lock_guard lock(impl_->mutex);
    impl_->pipelines.emplace(pipeline, watch);  // the map keeps our reference to the watch
  }
  g_source_attach(watch, impl_->context);
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    if (impl_->forget(pipeline)) impl_->log(texts::fill(texts::kLogSoundFailed, {path}));
  }
}

void SoundPlayer::stop_all() {
  std::vector<GstElement*> pipelines;
  {
    std::lock_guard lock(impl_->mutex);
    for (const auto& [pipeline, watch] : impl_->pipelines) pipelines.push_back(pipeline);
  }
  for (GstElement* pipeline : pipelines) impl_->forget(pipeline);
}

std::size_t SoundPlayer::playing() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->pipelines.size();
}

}  // namespace vey::effects
