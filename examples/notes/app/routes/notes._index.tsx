import { Link } from "@remix-run/react";

export default function NoteList({ notes }: { notes: { id: string; title: string }[] }) {
  return (
    <ul>
      {notes.map((note) => (
        <li key={note.id}>
          <Link to={`/notes/${note.id}`} title={`Open ${note.title}`}>{note.title}</Link>
        </li>
      ))}
    </ul>
  );
}
