export default function About() {
  return <p>About us (old)</p>;
}
