# What Godot 3's glTF import made of every .glb in a project folder, for a
# check by hand (Godot's editor imports, but does not quit when it is done):
# every MeshInstance of each imported scene, visible or not, with each
# surface's arrays as Godot holds them, written to godot-summary.json in the
# folder.
#
#   cp tools/godot-summary.gd FILES.glb DIR/   (DIR with a project.godot)
#   xvfb-run -a godot3 --path DIR --editor     (end it once it has imported)
#   xvfb-run -a godot3 --path DIR -s godot-summary.gd
extends SceneTree

const ARRAYS = {
	"position": Mesh.ARRAY_VERTEX, "normal": Mesh.ARRAY_NORMAL, "uv": Mesh.ARRAY_TEX_UV,
	"uv2": Mesh.ARRAY_TEX_UV2, "color": Mesh.ARRAY_COLOR,
}


func flattened(values):
	var flat = []
	for e in values:
		if e is Vector3:
			flat.append(e.x); flat.append(e.y); flat.append(e.z)
		elif e is Vector2:
			flat.append(e.x); flat.append(e.y)
		elif e is Color:
			flat.append(e.r); flat.append(e.g); flat.append(e.b); flat.append(e.a)
	return flat


func walk(node, out):
	if node is MeshInstance:
		var surfaces = []
		for s in range(node.mesh.get_surface_count()):
			var arrays = node.mesh.surface_get_arrays(s)
			var surface = {"vertices": arrays[Mesh.ARRAY_VERTEX].size()}
			for name in ARRAYS:
				var values = arrays[ARRAYS[name]]
				if values != null and values.size() > 0:
					surface[name] = flattened(values)
			surfaces.append(surface)
		out.append({"name": node.name, "visible": node.is_visible_in_tree(), "surfaces": surfaces})
	for child in node.get_children():
		walk(child, out)


func _init():
	var summary = {}
	var dir = Directory.new()
	dir.open("res://")
	dir.list_dir_begin(true)
	var file = dir.get_next()
	while file != "":
		if file.ends_with(".glb"):
			var meshes = []
			walk(load("res://" + file).instance(), meshes)
			summary[file] = meshes
		file = dir.get_next()
	var out = File.new()
	out.open("res://godot-summary.json", File.WRITE)
	out.store_string(to_json(summary))
	out.close()
	quit()
