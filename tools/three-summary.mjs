// Loads a .glb with three.js's GLTFLoader, as a web page would, and prints
// what arrived as JSON: the scene's object names, and for each mesh its
// name and the names of its geometry's attributes.
//
//   node tools/three-summary.mjs FILE.glb
import { readFile } from 'node:fs/promises';
import { GLTFLoader } from 'three/examples/jsm/loaders/GLTFLoader.js';

const file = process.argv[2];
if (!file) {
  console.error('usage: node tools/three-summary.mjs FILE.glb');
  process.exit(2);
}
const bytes = await readFile(file);
const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
new GLTFLoader().parse(
  buffer,
  '',
  (gltf) => {
    const objects = [];
    const meshes = [];
    gltf.scene.traverse((o) => {
      if (o !== gltf.scene) objects.push(o.name);
      if (o.isMesh) {
        const attributes = o.geometry.attributes;
        meshes.push({
          name: o.name,
          attributes: Object.keys(attributes).sort(),
          normalized: Object.keys(attributes).filter((k) => attributes[k].normalized).sort(),
          vertices: attributes.position ? attributes.position.count : 0,
        });
      }
    });
    console.log(JSON.stringify({ objects, meshes }));
  },
  (error) => {
    console.error(`three-summary: ${file}: ${error.message ?? error}`);
    process.exit(1);
  },
);
