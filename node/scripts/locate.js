'use strict';
// Finds what the addon builds against: libqvlnkapi with qvlnk.h, and
// node-addon-api's headers. Used by binding.gyp (`node scripts/locate.js
// include|libs|addon-api`) and by the install script's preflight.
//
// The library, in this order:
//   QVLNK_INCLUDE_DIR and QVLNK_LIBRARY_DIR   a build tree (both set)
//   pkg-config qvlnkapi                       an installed library
const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');

const LIBRARY_HINT = 'install the qvlnkapi library with its header (Debian: libqvlnkapi-dev; from source: ' +
  'cmake --install), or point PKG_CONFIG_PATH at the folder holding qvlnkapi.pc';

class NotFound extends Error {}

function words(text) {
  return text.split(/\s+/).filter(Boolean);
}

function pkgConfig(...args) {
  try {
    return execFileSync('pkg-config', args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] }).trim();
  } catch (e) {
    const why = e.code === 'ENOENT' ? 'pkg-config is not installed'
      : (String(e.stderr || '').trim().split('\n')[0] || 'pkg-config failed');
    throw new NotFound(why);
  }
}

function fromBuildTree() {
  const include = process.env.QVLNK_INCLUDE_DIR;
  const lib = process.env.QVLNK_LIBRARY_DIR;
  if (!include || !lib) return null;
  return { includeDirs: [path.resolve(include)], libDirs: [path.resolve(lib)], via: 'QVLNK_INCLUDE_DIR' };
}

function fromPkgConfig() {
  const cflags = words(pkgConfig('--cflags-only-I', 'qvlnkapi'));
  const libDir = pkgConfig('--variable=libdir', 'qvlnkapi');
  const includeDir = pkgConfig('--variable=includedir', 'qvlnkapi');
  const includeDirs = cflags.map((f) => f.slice(2));
  if (includeDir) includeDirs.push(includeDir);
  return { includeDirs, libDirs: libDir ? [libDir] : [], via: 'pkg-config qvlnkapi' };
}

// { includeDirs, libDirs, via }, or throws NotFound with one line.
function library() {
  let found;
  try {
    found = fromBuildTree() || fromPkgConfig();
  } catch (e) {
    if (e instanceof NotFound) throw new NotFound(`libqvlnkapi was not found (${e.message}): ${LIBRARY_HINT}`);
    throw e;
  }
  const header = found.includeDirs.concat(['/usr/include', '/usr/local/include'])
    .map((d) => path.join(d, 'qvlnk.h')).find((f) => fs.existsSync(f));
  if (!header) {
    throw new NotFound(`qvlnk.h was not found in ${found.includeDirs.join(', ') || 'the default folders'} ` +
      `(${found.via}): ${LIBRARY_HINT}`);
  }
  const lib = found.libDirs.find((d) => fs.existsSync(path.join(d, 'libqvlnkapi.so')));
  if (found.libDirs.length && !lib) {
    throw new NotFound(`libqvlnkapi.so was not found in ${found.libDirs.join(', ')} (${found.via}): ${LIBRARY_HINT}`);
  }
  found.libDirs = lib ? [lib] : [];
  found.includeDirs = [...new Set(found.includeDirs.concat(path.dirname(header)))];
  return found;
}

// node-addon-api's header folder: the package's own dependency, the
// application's, Debian's node-addon-api, or QVLNK_NODE_ADDON_API.
function addonApi() {
  const tries = [];
  if (process.env.QVLNK_NODE_ADDON_API) tries.push(process.env.QVLNK_NODE_ADDON_API);
  try {
    tries.push(path.dirname(require.resolve('node-addon-api/package.json', { paths: [path.join(__dirname, '..')] })));
  } catch (e) { /* not installed beside the package */ }
  tries.push('/usr/share/nodejs/node-addon-api', '/usr/lib/nodejs/node-addon-api');
  const dir = tries.find((d) => fs.existsSync(path.join(d, 'napi.h')));
  if (!dir) {
    throw new NotFound('node-addon-api was not found (looked in ' + tries.join(', ') +
      '): install it (Debian: node-addon-api; or npm install node-addon-api)');
  }
  return dir;
}

// Node's own headers on this machine, so the build needs no download.
function nodeDir() {
  const prefix = process.config.variables.node_prefix || path.dirname(path.dirname(process.execPath));
  return fs.existsSync(path.join(prefix, 'include', 'node', 'node_api.h')) ? prefix : null;
}

module.exports = { library, addonApi, nodeDir, NotFound };

if (require.main === module) {
  try {
    const what = process.argv[2];
    if (what === 'include') {
      console.log(library().includeDirs.join(' '));
    } else if (what === 'libs') {
      const lib = library();
      const flags = lib.libDirs.flatMap((d) => [`-L${d}`, `-Wl,-rpath,${d}`]);
      console.log(flags.concat('-lqvlnkapi').join(' '));
    } else if (what === 'addon-api') {
      console.log(addonApi());
    } else {
      throw new Error(`locate.js: unknown word '${what}' (include, libs or addon-api)`);
    }
  } catch (e) {
    console.error(`qvlnk: ${e.message}`);
    process.exit(1);
  }
}
