{
  "targets": [
    {
      "target_name": "qvlnk",
      "sources": [
        "src/addon.cc",
        "src/async_call.cc",
        "src/handle_worker.cc",
        "src/handle_wrap.cc",
        "src/records.cc",
        "src/update_work.cc"
      ],
      "include_dirs": [
        "<!@(node scripts/locate.js addon-api)",
        "<!@(node scripts/locate.js include)"
      ],
      "libraries": ["<!@(node scripts/locate.js libs)"],
      # Debian's node-gyp links addons to its Node's libnode; Node-API's
      # functions must come from whichever Node loads the addon instead.
      "libraries!": ["-lnode"],
      "defines": ["NAPI_VERSION=8", "NODE_ADDON_API_DISABLE_DEPRECATED", "NAPI_CPP_EXCEPTIONS"],
      "cflags!": ["-fno-exceptions"],
      "cflags_cc!": ["-fno-exceptions", "-std=gnu++17", "-std=gnu++14"],
      # -Wno-restrict: GCC 12's false alarm inside std::string concatenation.
      "cflags_cc": ["-std=c++20", "-fexceptions", "-Wall", "-Wextra", "-Wno-unused-parameter", "-Wno-restrict"]
    }
  ]
}
