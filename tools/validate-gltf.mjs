// Validates glTF files (.glb or .gltf with its resources) with the Khronos
// glTF validator from tools/node_modules.
//
//   node tools/validate-gltf.mjs [--json] FILE...
//
// Prints a summary of each report (every message with --json: the whole
// report) and exits 1 when a file has an error or a warning, 2 when a file
// cannot be read. Degenerate triangles and unused objects, which the
// validator calls information only, count as warnings here: an export
// should have neither.
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const require = createRequire(import.meta.url);
const here = path.dirname(fileURLToPath(import.meta.url));
let validator;
try {
  validator = require(path.join(here, 'node_modules', 'gltf-validator'));
} catch (e) {
  console.error('validate-gltf: the glTF validator is not installed (run scripts/setup): ' + e.message);
  process.exit(3);
}

const args = process.argv.slice(2);
const asJson = args[0] === '--json';
const files = asJson ? args.slice(1) : args;
if (files.length === 0) {
  console.error('usage: node tools/validate-gltf.mjs [--json] FILE...');
  process.exit(2);
}

const severityName = ['error', 'warning', 'info', 'hint'];

// The JSON of a .glb (its first chunk) or of a .gltf.
function gltfJson(bytes, file) {
  try {
    if (file.toLowerCase().endsWith('.glb')) {
      const length = bytes.readUInt32LE(12);
      return JSON.parse(bytes.subarray(20, 20 + length).toString('utf8'));
    }
    return JSON.parse(bytes.toString('utf8'));
  } catch {
    return {};
  }
}

// The pointers of the accessors that nodes' EXT_mesh_gpu_instancing names;
// what is wrong with them added to issues as errors.
function checkInstancing(doc, issues) {
  const named = new Set();
  const shapes = { TRANSLATION: 'VEC3', ROTATION: 'VEC4', SCALE: 'VEC3' };
  (doc.nodes ?? []).forEach((node, n) => {
    const ext = node.extensions?.EXT_mesh_gpu_instancing;
    if (!ext) return;
    let count = null;
    const fail = (message) => {
      issues.messages.push({ code: 'EXT_MESH_GPU_INSTANCING', severity: 0, pointer: `/nodes/${n}`, message });
      issues.numErrors += 1;
    };
    if (node.mesh === undefined) fail('an instanced node without a mesh');
    for (const [name, index] of Object.entries(ext.attributes ?? {})) {
      const accessor = doc.accessors?.[index];
      named.add(`/accessors/${index}`);
      if (!accessor) {
        fail(`${name} names no accessor (${index})`);
        continue;
      }
      if (shapes[name] && (accessor.type !== shapes[name] || accessor.componentType !== 5126))
        fail(`${name} is ${accessor.type} of ${accessor.componentType}, not ${shapes[name]} of floats`);
      if (count !== null && accessor.count !== count) fail(`${name} has ${accessor.count} instances, not ${count}`);
      count = accessor.count;
    }
    if (!count) fail('no instances');
  });
  return named;
}
let status = 0;
for (const file of files) {
  let bytes;
  try {
    bytes = await readFile(file);
  } catch (e) {
    console.error(`${file}: cannot read: ${e.message}`);
    status = Math.max(status, 2);
    continue;
  }
  const report = await validator.validateBytes(new Uint8Array(bytes), {
    uri: path.basename(file),
    maxIssues: 0,
    severityOverrides: { ACCESSOR_INDEX_TRIANGLE_DEGENERATE: 1, UNUSED_OBJECT: 1 },
    externalResourceFunction: (uri) =>
      readFile(path.resolve(path.dirname(file), decodeURIComponent(uri))).then((data) => new Uint8Array(data)),
  });
  const issues = report.issues;
  // Texture coordinates are there for the user's own textures: with no
  // texture in the file they are unused by it, which is no fault (the
  // validator's own severity for it is info).
  // With EXT_meshopt_compression the compressed data's buffer is named
  // only inside the extension, which the validator does not read: it takes
  // the buffer for unused (again its own severity is info).
  const meshopt = (report.info?.extensionsUsed ?? []).includes('EXT_meshopt_compression');
  // EXT_mesh_gpu_instancing is not read by this validator either: the
  // accessors its nodes name are checked here (floats, of the shapes the
  // extension gives, one count a node) and are not unused.
  const instanced = checkInstancing(gltfJson(bytes, file), issues);
  const unusedByNoFault = (pointer) =>
    /\/attributes\/TEXCOORD_\d+$/.test(pointer) || (meshopt && /^\/buffers\/\d+$/.test(pointer)) ||
    instanced.has(pointer);
  for (const m of issues.messages)
    if (m.code === 'UNUSED_OBJECT' && unusedByNoFault(m.pointer ?? '') && m.severity === 1) {
      m.severity = 2;
      issues.numWarnings -= 1;
      issues.numInfos += 1;
    }
  if (asJson) {
    console.log(JSON.stringify(report, null, 2));
  } else {
    const info = report.info || {};
    console.log(`${file}: ${issues.numErrors} errors, ${issues.numWarnings} warnings, ` +
      `${issues.numInfos} infos, ${issues.numHints} hints; ` +
      `${info.totalVertexCount ?? 0} vertices, ${info.totalTriangleCount ?? 0} triangles`);
    for (const m of issues.messages)
      console.log(`  ${severityName[m.severity] ?? m.severity} ${m.code} ${m.pointer ?? ''}: ${m.message}`);
  }
  if (issues.numErrors > 0 || issues.numWarnings > 0) status = Math.max(status, 1);
}
process.exit(status);
