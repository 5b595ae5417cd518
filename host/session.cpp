#include "host/session.h"

#include <cmath>

#include "engine/layers.h"
#include "engine/motion_config.h"
#include "host/calibration.h"
#include "host/commands.h"
#include "host/engine_ops.h"
#include "host/output_ops.h"
#include "host/status_report.h"
#include "records/profile_io.h"

namespace pivora::host {

namespace {

using records::GamepadTarget;
using namespace std::chrono_literals;

std::unexpected<Error> session_failure(std::string message) {
  return std::unexpected(Error(std::move(message)));
}

bool is_physical_dualsense(const std::optional<records::InputDevice>& device) {
  return device && device->vendor == 0x054C &&
         (device->product == 0x0CE6 || device->product == 0x0DF2);
}

bool strict_sensors(const records::Profile& profile) {
  return profile.gyro.enabled || engine::profile_uses_sensor_passthrough(profile);
}

void reset_input_overlays(protocol::Status& s) {
  s.buttons.assign(26, false);
  s.axes = {};
  s.processed_axes = {};
  s.stick_regions = {};
  s.pad_region_capture = {};
  s.pad_outer_capture = {};
  s.touches = {};
}

// The overlays a stop or a lost controller leaves behind.
void reset_stop_overlays(protocol::Status& s) {
  s.input_chord.clear();
  s.ui_navigation = false;
  s.navigation_serial = 0;
  s.navigation_events.clear();
  s.navigation_held.clear();
  s.pad_shortcut_events.clear();
  s.pad_shortcut_baseline = s.pad_shortcut_serial;
  s.processed_axes = {};
  s.stick_regions = {};
  s.pad_region_capture = {};
  s.pad_outer_capture = {};
  s.calibration_progress = 0.0f;
  s.motion = protocol::MotionTelemetry{};
}

std::expected<engine::Engine, Error> build_engine(const records::Profile& profile) {
  auto effective = engine::apply_layer_overlay(profile, {});
  if (!effective) return std::unexpected(std::move(effective.error()));
  return engine::Engine::create(std::move(*effective));
}

// The applied profile becomes the configuration's and the status's, and its file is watched.
void install_profile(Runtime& rt, const std::string& profile_id, records::Profile profile,
                     const std::filesystem::path& profile_file) {
  rt.config->profile_id = profile_id;
  rt.config->profile = std::move(profile);
  rt.config->profile_file = profile_file.string();
  rt.profile_watch_target->set(profile_file);
  rt.status.profile_id = rt.config->profile_id;
  rt.status.profile_name = rt.config->profile.name;
  rt.status.reload_error.reset();
}

}  // namespace

std::expected<void, Error> check_output_drivers(const platform::Context& platform,
                                                protocol::OutputBackend output,
                                                bool pad_through_hidmaestro,
                                                records::GamepadTarget target) {
  if (output == protocol::OutputBackend::hid_maestro) {
    if (auto ready = ensure_hidmaestro_driver_ready(platform); !ready) return ready;
  }
  if (target == records::GamepadTarget::none) return {};
  if (target == records::GamepadTarget::dualsense)
    return check_virtual_dualsense_available(platform);
  if (output == protocol::OutputBackend::hid_maestro && pad_through_hidmaestro) return {};
  return probe_vigem_bus(platform);
}

std::expected<void, Error> prepare_output(Runtime& rt) {
  if (!rt.config) return session_failure("Missing configuration");
  const protocol::RunConfig config = *rt.config;
  auto built = build_engine(config.profile);
  if (!built) return std::unexpected(std::move(built.error()));

  clear_layers(rt);
  const auto& device = rt.status.device;
  built->set_touchpad_count(device ? device->touchpads : 0);
  engine_set_calibration(*built, config.bias, config.sensor_calibration);
  // An observing session shows the controller's pose, which a profile without gyro aiming does
  // not otherwise work out.
  built->set_motion_readings(!config.emit);
  rt.session.emplace(MappingSession{std::move(*built), config.bias, config.sensor_calibration,
                                    is_physical_dualsense(device)});
  rt.last_gyro_count = 0;
  rt.process_latency.clear();
  rt.queue_latency.clear();
  rt.stats_since = rt.now();

  const records::GamepadTarget target = config.profile.virtual_gamepad;
  if (config.emit) {
    if (config.auto_hide) {
      if (auto r = rt.visibility->preparing(); !r) return r;
    }
    if (config.output_backend == protocol::OutputBackend::legacy) {
      if (auto r = ensure_guardian(rt); !r) return r;
    }
    if (!rt.output) {
      rt.status.state = "preparing_output";
      rt.status.message = "正在准备输出；HIDMaestro 首次启用可能请求 Windows 管理员授权";
      publish_status(rt);
      auto stage = build_output_stage(rt);
      if (!stage) return std::unexpected(std::move(stage.error()));
      rt.output = std::move(*stage);
    }
    if (auto r = refresh_guardian_lease(rt); !r) return r;
    if (target != records::GamepadTarget::none) {
      const auto pad = output_gamepad_status(rt);
      if (!pad) return session_failure("虚拟手柄输出未建立，映射已暂停");
      if (!pad->connected || pad->target != target) {
        return session_failure("虚拟手柄未就绪或类型不匹配，映射已暂停");
      }
    }
    rt.status.emitting = true;
    if (config.auto_hide) {
      if (!rt.output) return session_failure("Missing output");
      if (auto r = rt.visibility->verify(output_protected_devices(rt),
                                         target != records::GamepadTarget::none);
          !r) {
        return r;
      }
    }
  } else {
    if (!rt.output) rt.output = null_output_stage();
    rt.status.emitting = false;
  }
  if (auto r = reset_feedback(rt); !r) return r;
  if (config.emit) {
    rt.status.output_backend = config.output_backend;
  } else {
    rt.status.output_backend.reset();
  }
  if (rt.status.ui_navigation) {
    rt.status.state = "navigating";
    rt.status.message = "手柄操作界面 · A 确认 · B 返回 · LB/RB 切换区域";
  } else if (config.emit) {
    rt.status.state = "running";
    rt.status.message = "映射运行中 · F12 随时停止";
  } else {
    rt.status.state = "observing";
    rt.status.message = "正在观察输入，不发送键鼠或手柄信号";
  }
  rt.calibration_overlay.reset();
  rt.probe = CurveProbe{};
  ++rt.status.revision;
  reset_input_overlays(rt.status);

  if (rt.input) {
    std::expected<void, Error> sensors;
    if (!rt.status.ui_navigation) {
      sensors = rt.input->set_sensors_enabled(true, strict_sensors(config.profile));
      if (!strict_sensors(config.profile)) sensors = {};
    }
    if (!rt.input->selected_connected()) return on_controller_disconnected(rt);
    if (!sensors) return sensors;
    if (auto pumped = rt.input->pump(); !pumped) return pumped;
    for (int i = 0; i < 10'000; ++i) {
      const auto event = rt.input->poll_raw_event();
      if (event.kind() == engine::InputKind::Empty) break;
      if (event.kind() == engine::InputKind::Error) {
        return std::unexpected(engine::SdlInput::event_error(event));
      }
      if (event.kind() == engine::InputKind::Removed) return on_controller_disconnected(rt);
    }
    if (!rt.input->selected_connected()) return on_controller_disconnected(rt);
    rt.priming = true;
    for (const auto& event : rt.input->poll_events()) {
      if (auto r = handle_input_event(rt, event, false); !r) {
        rt.priming = false;
        return r;
      }
      if (!rt.session) break;
    }
  }
  rt.priming = false;
  rt.backlog_hold = false;
  rt.measurement_interrupted = false;
  if (auto r = apply_layers(rt, false); !r) return r;
  evaluate_pad_shortcuts(rt, true);
  if (rt.session) {
    if (auto r = commit_output_frame(rt, rt.session->engine.frame()); !r) return r;
  }
  rt.last_output = rt.now();
  rt.clock.reset_deadlines();

  const bool display_sync = config.mouse_display_sync && config.emit;
  if (display_sync != rt.clock.display_sync) {
    rt.clock.display_sync = display_sync;
    configure_display_clock(*rt.display_clock, kDisplaySlots, kDisplayPhase,
                            display_sync ? kDisplayModeRun : kDisplayModeStop);
  }
  return {};
}

std::expected<void, Error> apply_profile(Runtime& rt, const std::string& profile_id,
                                         records::Profile profile,
                                         const std::filesystem::path& profile_file, bool seamless) {
  if (rt.status.binding_capture) return session_failure("请先结束映射录入并松开手柄，再应用配置");
  if (auto trial = build_engine(profile); !trial) return std::unexpected(std::move(trial.error()));
  if (!rt.config) return session_failure("引擎未运行，请先开始映射或观察");
  const protocol::RunConfig& config = *rt.config;
  const bool passthrough = engine::profile_uses_sensor_passthrough(profile);
  const records::GamepadTarget target = profile.virtual_gamepad;
  if (config.emit && passthrough && target != records::GamepadTarget::dualsense &&
      config.output_backend == protocol::OutputBackend::hid_maestro &&
      config.gamepad_backend != protocol::GamepadBackend::vigem) {
    return session_failure("虚拟 PS4 传感器直通需要 ViGEm 手柄输出后端");
  }
  if (rt.static_calibration) return session_failure("请等待静止校准完成");
  if (rt.session && rt.session->engine.measurement_axis()) {
    return session_failure("请先结束或取消转角测量，再应用配置");
  }
  if (const auto& device = rt.status.device) {
    if (passthrough && (!device->gyro || !device->accelerometer)) {
      return session_failure("传感器直通需要同时支持陀螺仪和加速度计的手柄接口");
    }
    if (profile.gyro.enabled && !device->gyro) {
      return session_failure("当前接口没有体感，请停止并选择支持体感的接口");
    }
    if (profile.gyro.enabled && engine::profile_needs_accelerometer(profile.gyro) &&
        !device->accelerometer) {
      return session_failure("当前接口没有加速度计，不能应用玩家／世界坐标或倾斜动作");
    }
  }

  if (profile_id == config.profile_id &&
      codec::RecordIo<records::Profile>::to_json_text(profile) ==
          codec::RecordIo<records::Profile>::to_json_text(config.profile)) {
    rt.status.reload_error.reset();
    return {};
  }

  const records::FeedbackConfig& old_feedback = config.profile.feedback;
  const records::FeedbackConfig& new_feedback = profile.feedback;
  bool rebuild = false;
  if (config.emit) {
    if (old_feedback.audio_haptics_enabled != new_feedback.audio_haptics_enabled ||
        relay_needed(old_feedback) != relay_needed(new_feedback) ||
        (has_physical_feedback_workers(rt) && target != records::GamepadTarget::dualsense)) {
      rebuild = true;
    } else if (rt.output) {
      const auto pad = output_gamepad_status(rt);
      if (!pad) {
        rebuild = target != records::GamepadTarget::none;
      } else if (pad->connected) {
        rebuild = target != records::GamepadTarget::none && pad->target != target;
      } else {
        rebuild = true;
      }
    } else {
      rebuild = target != records::GamepadTarget::none;
    }
  } else {
    rebuild = target != config.profile.virtual_gamepad;
  }
  const bool driver_checks = config.emit && (rebuild || !rt.output);

  if (rt.probe.running()) {
    rt.probe = CurveProbe{};
    if (auto paused = pause_until_neutral(rt); !paused) {
      fault_session(rt, "输出已暂停：" + paused.error().message);
      return paused;
    }
  }
  if (driver_checks) {
    if (config.output_backend == protocol::OutputBackend::hid_maestro) {
      if (auto r = ensure_hidmaestro_driver_ready(rt.env.platform); !r) return r;
    }
    if (target == records::GamepadTarget::dualsense) {
      if (auto r = check_virtual_dualsense_available(rt.env.platform); !r) return r;
    } else if (target != records::GamepadTarget::none &&
               (config.gamepad_backend == protocol::GamepadBackend::vigem ||
                config.output_backend == protocol::OutputBackend::legacy)) {
      if (auto r = probe_vigem_bus(rt.env.platform); !r) return r;
    }
  }

  const bool seamless_switch = seamless && !rebuild && rt.session && rt.output &&
                               !rt.static_calibration && !rt.status.binding_capture &&
                               !rt.backlog_hold && !rt.measurement_interrupted &&
                               !rt.probe.running() && !rt.status.ui_navigation;
  if (seamless_switch) {
    auto next = build_engine(profile);
    if (next && rt.input) {
      auto sensors = rt.input->set_sensors_enabled(true, strict_sensors(profile));
      if (!sensors && strict_sensors(profile)) next = std::unexpected(std::move(sensors.error()));
    }
    if (!next) {
      fault_session(rt, "配置交接失败，已暂停：" + next.error().message);
      return std::unexpected(std::move(next.error()));
    }
    refresh_motion_status(rt);
    MappingSession old = std::move(*rt.session);
    rt.session.reset();
    // The new engine takes over what the old one and every retired one still hold, and leaves
    // those inputs alone until they are released.
    engine::RetiredEngine retired = engine::retire_engine(std::move(old.engine));
    engine::InputNameSet suppressed = engine::handoff_held_inputs(retired);
    for (const auto& earlier : rt.retired_sessions) {
      suppressed.merge(engine::handoff_held_inputs(earlier));
    }
    next->set_touchpad_count(rt.status.device ? rt.status.device->touchpads : 0);
    engine_set_calibration(*next, old.bias, old.sensor_calibration);
    next->set_motion_readings(!rt.config->emit);
    engine::adopt_runtime_state(*next, retired, std::move(suppressed));
    rt.session.emplace(
        MappingSession{std::move(*next), old.bias, old.sensor_calibration, old.physical_dualsense});
    if (!retired.held.empty()) rt.retired_sessions.push_back(std::move(retired));
    install_profile(rt, profile_id, std::move(profile), profile_file);
    rt.calibration_overlay.reset();
    rt.probe = CurveProbe{};
    ++rt.status.revision;
    clear_layers(rt);
    if (auto r = reset_feedback(rt); !r) return r;
    clear_output_remainder(rt);
    if (auto r = apply_layers(rt, false); !r) return r;
    return commit_output_frame(rt, rt.session->engine.frame());
  }

  if (auto released = release_all_outputs(rt); !released) {
    fault_session(rt, "切换时无法释放旧输出，已暂停：" + released.error().message);
    return released;
  }
  if (rebuild) {
    if (auto restored = restore_physical_feedback(rt); !restored) {
      fault_session(rt, "切换时无法恢复手柄马达，已暂停：" + restored.error().message);
      return restored;
    }
    rt.output.reset();
    rt.status.emitting = false;
  }
  install_profile(rt, profile_id, std::move(profile), profile_file);
  if (rt.session) {
    if (auto prepared = prepare_output(rt); !prepared) {
      fault_session(rt, "新配置输出初始化失败，已暂停：" + prepared.error().message);
      return prepared;
    }
  }
  return {};
}

std::expected<void, Error> stop_session(Runtime& rt, const std::string& message, bool keep_input) {
  rt.calibration_overlay.reset();
  rt.probe = CurveProbe{};
  std::optional<Error> kept;
  if (auto shut = shutdown_outputs(rt, false); !shut) {
    (void)shutdown_previous_output_session();
    kept = std::move(shut.error());
  } else if (auto ended = shutdown_previous_output_session(); !ended) {
    // The output helper and its devices end with the mapping, and the stop waits for them:
    // otherwise the idle loop's heartbeats would keep the helper alive for as long as the engine
    // runs, holding the output mutex against a removal of the driver.
    kept = std::move(ended.error());
  }
  refresh_motion_status(rt);
  rt.session.reset();
  if (!keep_input) close_input(rt);
  rt.config.reset();
  rt.static_calibration.reset();
  rt.pending_reload.reset();
  rt.capture_deadline.reset();
  rt.awaiting_neutral = false;
  rt.status.binding_capture = false;
  clear_layers(rt);
  rt.priming = false;
  rt.backlog_hold = false;
  rt.measurement_interrupted = false;
  auto& visibility = rt.status.visibility;
  if (visibility.requested || visibility.active || visibility.error) {
    visibility.requested = false;
    auto released = rt.visibility->release();
    if (released) {
      visibility = std::move(*released);
    } else {
      visibility.error = "实体手柄恢复未完成：" + released.error().message;
      kept = std::move(released.error());
    }
  }
  rt.profile_watch_target->set(std::nullopt);
  rt.status.state = "idle";
  rt.status.message = kept ? message + "；" + kept->message : message;
  reset_stop_overlays(rt.status);
  rt.navigator = engine::UiNavigator();
  if (kept) return std::unexpected(std::move(*kept));
  return {};
}

std::expected<void, Error> stop_mapping(Runtime& rt, const std::string& message) {
  const bool keep_input = rt.status.device && rt.input && rt.input->selected_connected();
  auto stopped = stop_session(rt, message, keep_input);
  if (rt.input) {
    (void)rt.input->set_sensors_enabled(false, false);
    rt.status.gyro = {};
  }
  return stopped;
}

std::expected<void, Error> release_all_outputs(Runtime& rt) {
  rt.retired_sessions.clear();
  if (rt.session) rt.session->engine.set_suppressed_inputs({});
  std::expected<void, Error> kept = reset_feedback(rt);
  if (rt.output) {
    if (auto released = release_stage_outputs(rt); !released) return released;
  }
  if (auto lease = clear_guardian_lease(rt); !lease) return lease;
  return kept;
}

std::expected<void, Error> release_or_fault(Runtime& rt) {
  auto released = release_all_outputs(rt);
  if (!released) fault_session(rt, "输出已暂停：" + released.error().message);
  return released;
}

std::expected<void, Error> restore_physical_feedback(Runtime& rt) {
  return stop_physical_feedback_workers(rt);
}

}  // namespace pivora::host
