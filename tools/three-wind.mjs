// Loads a .glb with three.js's GLTFLoader (with its meshopt decoder) and
// plays its animation "wind" with an AnimationMixer, as a page would, and
// prints as JSON what the mixer made of each mesh at each time given: its
// morph target names and influences, and where three.js's own morph
// arithmetic (the base position plus each relative target times its
// influence, morphTargetsRelative as glTF has it) puts two vertices: the
// lowest of the mesh (a trunk's base) and the one farthest from the base
// of the scene's lowest point (a tip).
//
// three.js makes a node with EXT_mesh_gpu_instancing an InstancedMesh,
// which takes its morph weights per instance (setMorphAt) and has none of
// its own, so the loaded clip has no track for it. As a page would, each
// such mesh gets a stand-in Mesh of its geometry that a track of the
// node's weights (read from the file's own animation) drives, and after
// every step of the mixer each instance takes the stand-in's weights.
//
//   node tools/three-wind.mjs FILE.glb TIME...
import { readFile } from 'node:fs/promises';

globalThis.self ??= globalThis;
globalThis.createImageBitmap ??= async () => ({ width: 1, height: 1, close() {} });

const { AnimationClip, AnimationMixer, Mesh, NumberKeyframeTrack, Vector3 } = await import('three');
const { GLTFLoader } = await import('three/examples/jsm/loaders/GLTFLoader.js');
const { MeshoptDecoder } = await import('three/examples/jsm/libs/meshopt_decoder.module.js');

const [file, ...timeArgs] = process.argv.slice(2);
const times = timeArgs.map(Number);
if (!file || times.length === 0 || times.some((t) => !Number.isFinite(t))) {
  console.error('usage: node tools/three-wind.mjs FILE.glb TIME...');
  process.exit(2);
}
const bytes = await readFile(file);
const loader = new GLTFLoader();
loader.setMeshoptDecoder(MeshoptDecoder);
loader.parse(
  bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength),
  '',
  async (gltf) => {
    let clip = gltf.animations.find((c) => c.name === 'wind');
    if (!clip) {
      console.error(`three-wind: ${file} has no animation "wind"`);
      process.exit(1);
    }
    // The instanced meshes' stand-ins and their tracks.
    const json = gltf.parser.json;
    const standIns = [];
    const extra = [];
    const animation = json.animations.find((a) => a.name === 'wind');
    for (const channel of animation.channels) {
      if (channel.target.path !== 'weights') continue;
      const node = gltf.scene.getObjectByName(json.nodes[channel.target.node].name);
      if (!node) continue;
      const sampler = animation.samplers[channel.sampler];
      const times = await gltf.parser.getDependency('accessor', sampler.input);
      const values = await gltf.parser.getDependency('accessor', sampler.output);
      node.traverse((o) => {
        if (!o.isInstancedMesh || !o.geometry.morphAttributes.position) return;
        const standIn = new Mesh(o.geometry, o.material);
        standIn.visible = false;
        standIn.userData.standIn = true;
        o.parent.add(standIn);
        standIns.push({ instanced: o, standIn });
        extra.push(new NumberKeyframeTrack(`${standIn.uuid}.morphTargetInfluences`, times.array, values.array));
      });
    }
    if (extra.length) clip = new AnimationClip(clip.name, -1, [...clip.tracks, ...extra]);
    const mixer = new AnimationMixer(gltf.scene);
    mixer.clipAction(clip).play();
    const step = (time) => {
      mixer.setTime(time);
      for (const { instanced, standIn } of standIns)
        for (let i = 0; i < instanced.count; ++i) instanced.setMorphAt(i, standIn);
    };
    // The weights a mesh is drawn with: an instanced mesh's first instance's.
    const influences = (mesh) => {
      if (!mesh.isInstancedMesh) return [...mesh.morphTargetInfluences];
      const n = mesh.geometry.morphAttributes.position.length;
      return mesh.morphTexture ? [...mesh.morphTexture.source.data.data.slice(1, n + 1)] : new Array(n).fill(0);
    };
    const meshes = [];
    gltf.scene.traverse((o) => {
      if (o.isMesh && o.geometry.morphAttributes.position && !o.userData.standIn) meshes.push(o);
    });
    // The vertices watched: the lowest of each mesh, and its farthest from
    // the scene's lowest point.
    const watched = meshes.map((mesh) => {
      const p = mesh.geometry.attributes.position;
      let low = 0, far = 0, farthest = -1;
      for (let i = 0; i < p.count; ++i) if (p.getY(i) < p.getY(low)) low = i;
      const base = new Vector3().fromBufferAttribute(p, low);
      for (let i = 0; i < p.count; ++i) {
        const d = new Vector3().fromBufferAttribute(p, i).distanceTo(base);
        if (d > farthest) (farthest = d), (far = i);
      }
      return { low, far };
    });
    const at = (mesh, i) => {
      const geometry = mesh.geometry;
      const v = new Vector3().fromBufferAttribute(geometry.attributes.position, i);
      const weights = influences(mesh);
      geometry.morphAttributes.position.forEach((target, k) => {
        const w = weights[k];
        v.x += w * target.getX(i);
        v.y += w * target.getY(i);
        v.z += w * target.getZ(i);
      });
      return v.toArray();
    };
    const frames = times.map((time) => {
      step(time);
      return {
        time,
        meshes: meshes.map((mesh, m) => ({
          influences: influences(mesh),
          low: at(mesh, watched[m].low),
          far: at(mesh, watched[m].far),
        })),
      };
    });
    console.log(
      JSON.stringify({
        clip: { name: clip.name, duration: clip.duration, tracks: clip.tracks.length, standIns: standIns.length },
        meshes: meshes.map((mesh, m) => ({
          name: mesh.name,
          // By name where three.js names them (an instanced mesh's are not).
          targets: mesh.geometry.morphAttributes.position.map(
            (a, k) => Object.keys(mesh.morphTargetDictionary ?? {}).find((n) => mesh.morphTargetDictionary[n] === k) ?? '',
          ),
          rest: { low: at0(mesh, watched[m].low), far: at0(mesh, watched[m].far) },
        })),
        frames,
      }),
    );
    function at0(mesh, i) {
      return new Vector3().fromBufferAttribute(mesh.geometry.attributes.position, i).toArray();
    }
  },
  (error) => {
    console.error(`three-wind: ${file}: ${error.message ?? error}`);
    process.exit(1);
  },
);
