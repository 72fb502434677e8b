// Background loading of the component manifests: the update run starts all
// five early and collects each one when it reaches that component.
//
// Thread-safety: the registry and the loaders are used from the update thread
// only; each Async loader's thread owns its manifest and its private copy of
// the CDN list until wait() joins it.
#pragma once

#include <thread>

#include "Launcher/Transport/ServerList/URLConfig.h"
#include "Launcher/Update/UpdateInfo.h"

namespace Launcher {

class CUpdateInfoLoader {
 public:
  explicit CUpdateInfoLoader(UPDATE component) : component(component) {}
  virtual ~CUpdateInfoLoader() = default;

  // The plain loader loads only when waited for; an Async one starts its
  // thread here.
  virtual bool start();
  // Loads on the calling thread with the process-wide CDN list.
  virtual RESULT_CODE wait();

  const UPDATE component;
  CUpdateINFO info;
};

namespace _UpdateLoader {

class Async : public CUpdateInfoLoader {
 public:
  using CUpdateInfoLoader::CUpdateInfoLoader;
  // Joins a running load.
  ~Async() override;

  // Starts the load on its own thread with a copy of the CDN list, unless
  // one runs already. True.
  bool start() override;
  // Joins the load; NOT_COMPLETE when it was never started.
  RESULT_CODE wait() override;

 private:
  URLConfig::URLs hosts_;
  RESULT_CODE result_ = NOT_COMPLETE;
  std::thread thread_;
};

}  // namespace _UpdateLoader

// The loader of a component, created on first request; null outside 1..5.
_UpdateLoader::Async* manifestLoader(UPDATE component);

// Destroys every loader, joining running loads.
void clearManifestLoaders();

}  // namespace Launcher
