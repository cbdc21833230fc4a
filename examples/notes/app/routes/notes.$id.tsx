import { posthog } from "posthog-js";

export default function Note() {
  return (
    <form onSubmit={() => posthog.capture("note_saved")}>
      <textarea placeholder="Write something" />
      <button type="submit">Save</button>
      <p role="status">Saved</p>
    </form>
  );
}
