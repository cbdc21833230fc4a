export default function Home() {
  return <h1>Welcome to Notes</h1>;
}
